// The database checks page with a catalogue of 5,000 tables, in the real window against a real
// PostgreSQL cluster: how long from opening the page to the listed tables (the console reads
// the catalogue, the page renders the visible rows), and how long a search keystroke takes to
// filter the list and lay it out. Run inside Xvfb and a private D-Bus session (see run-all.sh).
//
//   node database-catalog-bench.mjs [TABLES] [ROUNDS]

import { launch, startedOn } from '../e2e/lib/app.mjs';
import { makeBundle } from '../e2e/lib/bundle.mjs';
import { roleScript } from '../../web/desktop/database/role-script.js';
import { startCluster } from '../../cli/test/pg-cluster.mjs';
import { percentile } from './stats.mjs';

const [tables = 5000, rounds = 8] = process.argv.slice(2).map(Number);
const PASSWORD = 'bench-pw';
const QUERIES = ['o', 'or', 'ord', 'orde', 'order', 'orders', 'orders 1', 'orders 12', 'orders 123', '', 'sales', 'sales ev', ''];

const SIGNED_IN = `localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
  access_token: 'bench', refresh_token: 'bench-refresh', token_type: 'bearer', expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 86400, user: { id: 'bench-user' } }));`;

// From the router's push to the rows of the catalogue on screen (after layout), and until the
// console's last answer had arrived.
const openPage = `const done = arguments[arguments.length - 1]; const want = arguments[0];
  // The timing buffer holds a few hundred entries; each round starts with an empty one.
  performance.clearResourceTimings();
  const started = performance.now();
  document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/dashboard/database-checks');
  const check = () => {
    const count = document.querySelector('.picker .count');
    if (count && count.textContent.startsWith(want) && document.querySelectorAll('.picker .row').length > 0) {
      document.body.offsetHeight;
      const listed = performance.now() - started;
      // When the last of the console's answers had arrived: the rest is the page's own work.
      const answered = Math.max(...performance.getEntriesByType('resource')
        .filter((e) => e.startTime >= started && e.name.includes('/api/app/database/')).map((e) => e.responseEnd - started));
      done([listed, answered]);
    } else if (performance.now() - started > 20000) done('not listed: ' + document.querySelector('.page')?.innerText.slice(0, 600));
    else setTimeout(check, 2);
  };
  check();`;

// One keystroke: the new value, the page's input handler, its filtering and the patched rows,
// until the list is laid out again. The page's update runs in the microtasks the input event
// queued, so the first task after them (a message to ourselves) sees the finished work.
const keystroke = `const done = arguments[arguments.length - 1]; const value = arguments[0];
  const input = document.querySelector('.picker input[type=search]');
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const patched = performance.now() - started;
    document.body.offsetHeight;
    done([performance.now() - started, document.querySelector('.picker .count').textContent, patched]);
  };
  const started = performance.now();
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  channel.port2.postMessage(null);`;

const summary = (xs) => {
  const sorted = xs.toSorted((a, b) => a - b);
  return `p50 ${percentile(sorted, 0.5).toFixed(1)} ms, p95 ${percentile(sorted, 0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (${xs.length} samples)`;
};

const cluster = await startCluster();
const bundle = await makeBundle();
let app;
try {
  await cluster.admin('CREATE DATABASE bench');
  // In batches: one transaction holding thousands of new tables runs out of lock slots.
  for (let first = 1; first <= tables; first += 500) {
    await cluster.admin(`DO $$ BEGIN
      FOR i IN ${first}..${Math.min(tables, first + 499)} LOOP
        EXECUTE format('CREATE TABLE %I (id int, at timestamptz, state text)', CASE WHEN i % 2 = 0 THEN 'orders_' || i ELSE 'sales_events_' || i END);
      END LOOP; END $$;`, 'bench');
  }
  await cluster.admin(roleScript({ database: 'bench' }), 'bench');
  await cluster.admin(`ALTER ROLE corvantine_ro WITH PASSWORD '${PASSWORD}'`);

  app = await launch({ binary: bundle.binary });
  const { session } = app;
  await session.setTimeouts({ script: 60000 });
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  await session.execute(SIGNED_IN);
  const put = await session.executeAsync(`const done = arguments[arguments.length - 1];
    window.__corvantineAppNet.fetch('/api/app/database/connection', { method: 'PUT', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ connection_string: arguments[0] }) }).then((r) => done(r.status), (e) => done(String(e)));`,
  cluster.url('corvantine_ro', PASSWORD, 'bench'));
  if (put !== 200) throw new Error(`connecting failed: ${put}`);

  const want = `${tables.toLocaleString('en')} of ${tables.toLocaleString('en')} tables`;
  const opens = [];
  const answers = [];
  const strokes = [];
  const scripts = [];
  for (let round = 0; round < rounds; round++) {
    await session.execute("document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/dashboard/settings')");
    await session.waitFor("return location.pathname === '/dashboard/settings' || null");
    const opened = await session.executeAsync(openPage, want);
    if (!Array.isArray(opened)) throw new Error(opened);
    opens.push(opened[0]);
    answers.push(opened[1]);
    for (const q of QUERIES) {
      const [ms, count, patched] = await session.executeAsync(keystroke, q);
      if (round === 0) console.log(`  "${q}": ${count}`);
      strokes.push(ms);
      scripts.push(patched);
    }
  }
  console.log(`catalogue of ${tables.toLocaleString('en')} tables, page opened to rows listed: ${summary(opens)}`);
  console.log(`  of which until the console's last answer arrived: ${summary(answers)}`);
  console.log(`search keystroke to patched list (script): ${summary(scripts)}`);
  console.log(`search keystroke to filtered, laid-out list: ${summary(strokes)}`);
} finally {
  await app?.stop();
  await bundle.remove();
  cluster.stop();
}
