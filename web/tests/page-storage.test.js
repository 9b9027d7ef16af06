import { describe, expect, it } from 'vitest';
import { pageStorage, readItem, readJson, storageKeys, writeItem } from '@/page-storage.js';

// A storage the browser refuses: every call throws, as in a private window or a blocked origin.
const refusing = new Proxy({}, { get: () => { throw new DOMException('denied', 'SecurityError'); } });

describe('the page storage', () => {
  it('gives no storage where the window refuses it', () => {
    const win = { get localStorage() { throw new DOMException('denied', 'SecurityError'); }, sessionStorage: 'session' };
    expect(pageStorage('local', win)).toBeNull();
    expect(pageStorage('session', win)).toBe('session');
  });

  it.each([
    ['a refusing storage', refusing],
    ['no storage', null],
  ])('reads nothing and writes nothing with %s, without throwing', (_name, storage) => {
    expect([readItem(storage, 'k'), readJson(storage, 'k'), storageKeys(storage)]).toEqual([null, null, []]);
    expect([writeItem(storage, 'k', 'v'), writeItem(storage, 'k', null)]).toEqual([false, false]);
  });

  it('keeps, reads and removes a value', () => {
    const storage = globalThis.localStorage;
    expect(writeItem(storage, 'corvantine:test:v1', '{"a":1}')).toBe(true);
    expect([readItem(storage, 'corvantine:test:v1'), readJson(storage, 'corvantine:test:v1')]).toEqual(['{"a":1}', { a: 1 }]);
    expect(storageKeys(storage)).toContain('corvantine:test:v1');
    writeItem(storage, 'corvantine:test:v1', '{not json');
    expect(readJson(storage, 'corvantine:test:v1')).toBeNull();
    writeItem(storage, 'corvantine:test:v1', null);
    expect(readItem(storage, 'corvantine:test:v1')).toBeNull();
  });
});
