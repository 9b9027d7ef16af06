import { describe, expect, it } from 'vitest';
import { saveThroughShell } from '@desktop/bridge/save-in-parts.js';
import { fakeBridge, FakeWindow } from '../fakes.js';

// A shell that keeps the parts of each save, answers them after a few turns of the event loop
// (so that they overlap) and notes how many were in flight at most. `refuse(offset)` makes a
// part fail with a text.
function partsShell({ refuse = () => null, finish } = {}) {
  const shell = { saves: new Map(), inFlight: 0, mostInFlight: 0, steps: [] };
  const later = async (turns) => {
    for (let i = 0; i < turns; i++) await Promise.resolve();
  };
  const win = new FakeWindow();
  win.__corvantineBridge = fakeBridge({
    save_download: async (bytes, { headers }) => {
      const step = headers['x-corvantine-save-step'];
      shell.steps.push(step ?? 'whole');
      if (step === 'begin') {
        shell.saves.set('7', { name: headers['x-corvantine-filename'], length: Number(headers['x-corvantine-save-length']), parts: [] });
        return '7';
      }
      if (step === 'finish') return finish ? finish(shell.saves.get(headers['x-corvantine-save-id'])) : '/d/saved.bin';
      if (step !== 'part') return '/d/whole.bin';
      shell.inFlight += 1;
      shell.mostInFlight = Math.max(shell.mostInFlight, shell.inFlight);
      const offset = Number(headers['x-corvantine-save-offset']);
      await later(1 + ((offset / 10) % 5));
      shell.inFlight -= 1;
      const refused = refuse(offset);
      if (refused) throw refused;
      shell.saves.get(headers['x-corvantine-save-id']).parts.push({ offset, bytes: Uint8Array.from(bytes) });
      return null;
    },
  });
  return { shell, win };
}

function assemble(save) {
  const out = new Uint8Array(save.length);
  const covered = new Uint8Array(save.length);
  for (const { offset, bytes } of save.parts) {
    out.set(bytes, offset);
    bytes.forEach((_, i) => { covered[offset + i] += 1; });
  }
  return { out, everyByteOnce: covered.every((n) => n === 1) };
}

const bodyOf = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) % 256);

describe('saving a large download in parts', () => {
  it('sends every byte exactly once in parts, a bounded number at a time, then finishes', async () => {
    const body = bodyOf(1000);
    const cases = [
      { what: 'a Uint8Array', bytes: body },
      { what: 'an ArrayBuffer', bytes: body.slice().buffer },
      { what: 'a view into a larger buffer', bytes: new DataView(Uint8Array.from([9, 9, ...body, 9]).buffer, 2, 1000) },
    ];
    for (const { what, bytes } of cases) {
      const { shell, win } = partsShell({
        finish: (save) => {
          const { out, everyByteOnce } = assemble(save);
          expect(everyByteOnce, what).toBe(true);
          expect(out, what).toEqual(body);
          expect(save.name, what).toBe('big.bin');
          return '/d/big.bin';
        },
      });
      expect(await saveThroughShell(bytes, 'big.bin', win, { partBytes: 30, inFlight: 4 }), what).toBe('/d/big.bin');
      expect(shell.steps[0], what).toBe('begin');
      expect(shell.steps.at(-1), what).toBe('finish');
      expect(shell.steps.filter((s) => s === 'part'), what).toHaveLength(34);
      expect(shell.mostInFlight, what).toBe(4);
    }
  });

  it('sends a body that fits in one part as one request', async () => {
    const { shell, win } = partsShell();
    expect(await saveThroughShell(bodyOf(30), 'small.bin', win, { partBytes: 30 })).toBe('/d/whole.bin');
    expect(shell.steps).toEqual(['whole']);
  });

  it('stops sending after a refused part, still finishes, and reports the refusal', async () => {
    const refusal = 'download_part_rejected: bytes 60 to 90 arrived before';
    const { shell, win } = partsShell({
      refuse: (offset) => (offset === 60 ? refusal : null),
      finish: () => Promise.reject('download_part_rejected: bytes 60 to 90 arrived before'),
    });
    await expect(saveThroughShell(bodyOf(1000), 'big.bin', win, { partBytes: 30, inFlight: 2 })).rejects.toBe(refusal);
    // The parts already under way when the refusal came back, and none after.
    expect(shell.steps.filter((s) => s === 'part').length).toBeLessThanOrEqual(5);
    expect(shell.steps.at(-1)).toBe('finish');
  });

  it('gives the shell\'s answer to the finish when only a part\'s answer was lost', async () => {
    const { win } = partsShell({ refuse: (offset) => (offset === 990 ? 'Load failed' : null) });
    expect(await saveThroughShell(bodyOf(1000), 'big.bin', win, { partBytes: 30, inFlight: 2 })).toBe('/d/saved.bin');
  });

  it('sends no part when the save cannot begin', async () => {
    const win = new FakeWindow();
    win.__corvantineBridge = fakeBridge({ save_download: () => Promise.reject('download_busy: too many') });
    await expect(saveThroughShell(bodyOf(100), 'big.bin', win, { partBytes: 30 })).rejects.toBe('download_busy: too many');
    expect(win.__corvantineBridge.calls).toHaveLength(1);
  });
});
