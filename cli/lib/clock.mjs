// The console's clock. DROVIK_CLOCK (an ISO time) starts it at another moment, which then runs
// on as usual: for trying the overnight window by day.
export function createClock(env = process.env) {
    const start = env.DROVIK_CLOCK ? Date.parse(env.DROVIK_CLOCK) : NaN;
    const offset = Number.isFinite(start) ? start - Date.now() : 0;
    return () => new Date(Date.now() + offset);
}
