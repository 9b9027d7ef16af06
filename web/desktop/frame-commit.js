// Progress lines can arrive thousands of times a second; the view needs at most one update per
// animation frame. `push` keeps only the latest value and commits it on the next frame; `set`
// commits at once and drops a pending value, so a final state is never overwritten by an older
// progress line.
export function createFrameCommit(commit, win = globalThis.window) {
  const nextFrame = win?.requestAnimationFrame ? (run) => win.requestAnimationFrame(run) : (run) => setTimeout(run, 16);
  let pending = null;
  let scheduled = false;
  return {
    push(value) {
      pending = value;
      if (scheduled) return;
      scheduled = true;
      nextFrame(() => {
        scheduled = false;
        const value = pending;
        pending = null;
        if (value !== null) commit(value);
      });
    },
    set(value) {
      pending = null;
      commit(value);
    },
  };
}
