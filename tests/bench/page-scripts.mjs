// Page scripts the window benchmarks share, run through WebDriver's asynchronous execute.

// Moves the page to `to` the way the Go menu does and answers once the router has recorded one
// more route transition than `count`.
export const goAndWait = `
  const [to, count] = arguments;
  const done = arguments[arguments.length - 1];
  window.dispatchEvent(new CustomEvent('corvantine-go', { detail: { to } }));
  const check = () => location.pathname === to && window.__corvantinePerf.samples('routeTransition').length > count
    ? done(true) : setTimeout(check, 5);
  check();`;
