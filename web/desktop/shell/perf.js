// The page's own speed: route transitions, cold start and palette opening, with budgets.

export const MAX_SAMPLES = 200;
export const BUDGETS = {
  routeTransition: { p75: 120, p95: 300 },
  coldStart: { max: 2000 },
  paletteOpen: { max: 100 },
};

// The element at index min(n − 1, max(0, ceil(p × n) − 1)) of the sorted values.
export function percentile(sorted, p) {
  if (sorted.length === 0) return 0;
  const n = sorted.length;
  return sorted[Math.min(n - 1, Math.max(0, Math.ceil(p * n) - 1))];
}

export function createPerfMonitor({ now = () => performance.now(), clock = Date.now, warn = console.warn } = {}) {
  const byKind = new Map();
  const warned = new Set();

  function summary(kind) {
    const values = (byKind.get(kind) ?? []).map((s) => s.ms).sort((a, b) => a - b);
    const result = {
      kind,
      count: values.length,
      p75: percentile(values, 0.75),
      p95: percentile(values, 0.95),
      max: values.length ? values[values.length - 1] : 0,
    };
    const budget = BUDGETS[kind];
    if (!budget || values.length === 0) result.over = false;
    else if (kind === 'routeTransition') result.over = result.p75 > budget.p75 || result.p95 > budget.p95;
    else result.over = result.max > budget.max;
    return result;
  }

  function record(kind, label, ms) {
    const sample = { kind, label: String(label ?? ''), ms: Math.max(0, Math.round(Number(ms) || 0)), at: clock() };
    const list = byKind.get(kind) ?? [];
    list.push(sample);
    if (list.length > MAX_SAMPLES) list.splice(0, list.length - MAX_SAMPLES);
    byKind.set(kind, list);
    const s = summary(kind);
    if (s.over && !warned.has(kind)) {
      warned.add(kind);
      warn(`[corvantine:perf] ${kind} is over its budget (p75 ${s.p75} ms, p95 ${s.p95} ms, max ${s.max} ms over ${s.count})`);
    }
    return sample;
  }

  function begin(kind, label) {
    const start = now();
    let ended = false;
    return () => {
      if (ended) return null;
      ended = true;
      return record(kind, label, now() - start);
    };
  }

  const samples = (kind) => (kind ? [...(byKind.get(kind) ?? [])] : [...byKind.values()].flat());

  return {
    begin,
    record,
    summary,
    breaches: () => [...byKind.keys()].map(summary).filter((s) => s.over),
    slowest: (n = 5) => samples().sort((a, b) => b.ms - a.ms).slice(0, n),
    samples,
  };
}

// Times every route transition after the page has mounted, until the new page has rendered.
export function watchRouteTransitions(router, perf, { isMounted, afterRender }) {
  let end = null;
  router.beforeEach((to) => {
    if (isMounted()) end = perf.begin('routeTransition', to.fullPath);
    return true;
  });
  // A navigation that was cancelled or redirected shows no new page: its sample is dropped.
  router.afterEach((_to, _from, failure) => {
    const done = end;
    end = null;
    if (done && !failure) afterRender(done);
  });
  router.onError(() => {
    end = null;
  });
}
