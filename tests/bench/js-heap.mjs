// The page's JavaScript heap, as JavaScriptCore counts it. WebKitGTK gives a page neither a heap
// figure nor a way to collect garbage ($vm is a restricted option its release build refuses), but
// the web process honours JavaScriptCore's JSC_logGC from its environment: every collection then
// writes to standard error the bytes it found alive. With JSC_alwaysDoFullCollection every
// collection visits the whole heap, so the figure after any of them is the live heap. Both are
// set for the bench's own launches only, never in the app.

export const HEAP_ENV = { JSC_logGC: '1', JSC_alwaysDoFullCollection: '1', JSC_useConcurrentGC: '0' };

// "[GC<0x…>: START M 38426kb => FullCollection, …" opens a collection of the heap at 0x…;
// "… => 3787kb, p=1.05ms (max …), cycle 7.8ms END]" closes it with the bytes found alive.
const START = /\[GC<(0x[0-9a-f]+)>: START \S+ \d+kb => (\w+)Collection/;
const END = /\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=[\d.]+ms .*END\]/;

// The collections that ended in `text`: { heap, scope, liveKiB }, in order. A collection whose
// start is not in `text` has scope null.
export function collections(text) {
  const scopes = new Map();
  const found = [];
  for (const line of text.split('\n')) {
    const start = START.exec(line);
    if (start) scopes.set(start[1], start[2]);
    const end = END.exec(line);
    if (end) {
      found.push({ heap: end[1], scope: scopes.get(end[1]) ?? null, liveKiB: Number(end[2]) });
      scopes.delete(end[1]);
    }
  }
  return found;
}

// A page script that makes short-lived garbage until the heap must be collected: about 100 MB in
// small pieces, each dropped before the next is made, so at most one piece (some 100 kB) is
// alive when a collection starts.
export const makeGarbage = `
  let made = 0;
  for (let i = 0; i < 1000; i++) {
    const piece = new Array(2000);
    for (let j = 0; j < piece.length; j++) piece[j] = { j, text: 'x' + j };
    made += piece.length;
  }
  return made;`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One collection the bench causes: the page's live heap in KiB right after it, or null when no
// full collection ended within the timeout. `log()` gives the process's standard error so far.
// The page's heap is the one that collected most while the garbage was made (the shell keeps a
// small heap of its own for script results).
async function collectOnce(session, log, timeoutMs) {
  const mark = log().length;
  await session.execute(makeGarbage);
  const deadline = Date.now() + timeoutMs;
  // A collection that started while the garbage was made may be followed by one more.
  const settled = Date.now() + 300;
  for (;;) {
    const full = collections(log().slice(mark)).filter((c) => c.scope === 'Full');
    if (full.length > 0 && Date.now() > settled) {
      const counts = new Map();
      for (const c of full) counts.set(c.heap, (counts.get(c.heap) ?? 0) + 1);
      const page = [...counts].sort((a, b) => b[1] - a[1])[0][0];
      return full.filter((c) => c.heap === page).at(-1).liveKiB;
    }
    if (Date.now() > deadline) return null;
    await sleep(50);
  }
}

// The page's live heap in KiB: the least of `times` collections in a row. Right after a route
// move the page still holds what the move left in flight (requests, the old page's last
// renders) for a second or so; the least figure is the heap the page keeps.
export async function liveHeapKiB(session, log, { times = 3, timeoutMs = 5000 } = {}) {
  const figures = [];
  for (let i = 0; i < times; i++) figures.push(await collectOnce(session, log, timeoutMs));
  const known = figures.filter((f) => f !== null);
  return known.length > 0 ? Math.min(...known) : null;
}
