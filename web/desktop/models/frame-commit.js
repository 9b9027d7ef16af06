// Progress lines can arrive thousands of times a second; the view needs at most one update per
// animation frame. `push` keeps only the latest value and commits it on the next frame; `set`
// commits at once and drops a pending value, so a final state is never overwritten by an older
// progress line. `latest` is the newest value handed over, shown or still waiting for its frame,
// so that a change built on it carries the last progress figures with it.
export function createFrameCommit(commit, win = globalThis.window) {
  const nextFrame = win?.requestAnimationFrame ? (run) => win.requestAnimationFrame(run) : (run) => setTimeout(run, 16);
  let pending = null;
  let committed = null;
  let scheduled = false;
  const commitNow = (value) => {
    committed = value;
    commit(value);
  };
  return {
    push(value) {
      pending = value;
      if (scheduled) return;
      scheduled = true;
      nextFrame(() => {
        scheduled = false;
        const value = pending;
        pending = null;
        if (value !== null) commitNow(value);
      });
    },
    set(value) {
      pending = null;
      commitNow(value);
    },
    latest: () => pending ?? committed,
  };
}
