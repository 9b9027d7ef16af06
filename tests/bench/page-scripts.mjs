// Page scripts the window benchmarks share, run through WebDriver's asynchronous execute.

// Moves the page to `to` the way the Go menu does and answers with the route transition the
// router recorded for it. The page keeps only its latest samples, so the new one is told by
// identity, not by the count.
export const goAndWait = `
  const [to] = arguments;
  const done = arguments[arguments.length - 1];
  const latest = () => window.__corvantinePerf.samples('routeTransition').at(-1);
  const before = latest();
  window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to } }));
  const check = () => {
    const sample = latest();
    return location.pathname === to && sample !== undefined && sample !== before ? done(sample) : setTimeout(check, 5);
  };
  check();`;
