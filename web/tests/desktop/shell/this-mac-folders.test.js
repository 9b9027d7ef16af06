import { describe, expect, it } from 'vitest';
import { LINKED_FOLDERS_KEY, rememberFolder, thisMacFolders } from '@desktop/shell/this-mac-folders.js';

function storage(initial) {
  const map = new Map(initial === undefined ? [] : [[LINKED_FOLDERS_KEY, initial]]);
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v), map };
}

describe('This Mac folders', () => {
  it.each([
    ['remembered first, each once', JSON.stringify(['/b', '/a']), async () => ({ folders: ['/a', { path: '/c' }, 'relative', null] }), ['/b', '/a', '/c']],
    ['an error from the console', JSON.stringify(['/b']), async () => { throw new Error('503'); }, ['/b']],
    ['no list from the console', undefined, async () => ({ folders: 'x' }), []],
    ['an unreadable memory', '{', async () => ({ folders: ['/a'] }), ['/a']],
  ])('%s', async (_name, remembered, answer, expected) => {
    const calls = [];
    const request = (path) => {
      calls.push(path);
      return answer();
    };
    expect(await thisMacFolders(request, storage(remembered))).toEqual(expected);
    expect(calls).toEqual(['/api/app/local-folders']);
  });

  it('puts a linked folder at the top, once, keeping at most 20', () => {
    const s = storage(JSON.stringify(Array.from({ length: 20 }, (_, i) => `/f${i}`)));
    expect(rememberFolder(s, '/f5').slice(0, 3)).toEqual(['/f5', '/f0', '/f1']);
    const list = rememberFolder(s, '/new');
    expect(list).toHaveLength(20);
    expect(list[0]).toBe('/new');
    expect(list).not.toContain('/f19');
  });
});
