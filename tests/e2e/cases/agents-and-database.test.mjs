// The database checks set up in the real window against a real PostgreSQL, then the agents set
// up with the fake model server streaming its pulls, a routing mode changed and back, and an
// overnight job that waits for mains power and then runs inside the window.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, mkdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { DATABASE, FIXTURE_SQL } from '../../../cli/test/database-fixture.mjs';
import { havePostgres, startCluster } from '../../../cli/test/pg-cluster.mjs';
import { startRemoteService } from '../../fakes/remote/server.mjs';
import { launch, repoRoot, screenshot, sleep, startedOn, waitUntil } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { makeBundle } from '../lib/bundle.mjs';

const run = promisify(execFile);

const PASSWORD = 'e2e-Pw;"x';

// The fake model server as the user's own Ollama on 11434, with the fast model already pulled
// (a first run at full speed) and then slow enough that the setup's progress can be watched.
async function startOllama(t) {
  const state = await mkdtemp(join(tmpdir(), 'cv-e2e-ollama-'));
  const replies = join(state, 'replies.json');
  await writeFile(replies, JSON.stringify(['{"action":"final","text":"Tidied the notes."}']));
  const log = join(state, 'requests.log');
  const start = (env) => {
    const child = spawn(join(repoRoot, 'tests/fakes/ollama/ollama'), ['serve'], {
      env: { ...process.env, OLLAMA_HOST: '127.0.0.1:11434', FAKE_OLLAMA_STATE: state, FAKE_OLLAMA_REPLIES: replies, FAKE_OLLAMA_LOG: log, ...env },
      stdio: 'ignore',
    });
    t.after(() => child.kill('SIGKILL'));
    return child;
  };
  const api = (path, init) => fetch(`http://127.0.0.1:11434${path}`, init);
  const first = start({});
  await waitUntil(() => api('/api/version').then((r) => r.ok, () => false), 10000, 'the fake Ollama');
  await (await api('/api/pull', { method: 'POST', body: JSON.stringify({ model: 'qwen3:1.7b' }) })).text();
  first.kill('SIGKILL');
  await waitUntil(() => api('/api/version').then(() => false, () => true), 10000, 'the first fake Ollama to stop');
  start({ FAKE_OLLAMA_PULL_RATE: String(700e6), FAKE_OLLAMA_PULL_TICK_MS: '100' });
  await waitUntil(() => api('/api/version').then((r) => r.ok, () => false), 10000, 'the fake Ollama');
  return { pulls: async () => (await readFile(log, 'utf8')).split('\n').filter((l) => / POST \/api\/pull /.test(l)).length };
}

// A stored sign-in, as the sign-in client keeps it, so that the workspace pages open.
const SIGNED_IN = `localStorage.setItem('sb-corvantine-auth-token', JSON.stringify({
  access_token: 'e2e', refresh_token: 'e2e-refresh', token_type: 'bearer', expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 86400, user: { id: 'user-e2e', email: 'e2e@example.com' } }));`;

const text = (selector) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent.trim()).join('\\n')`;

// Sets a form field the way typing does, so that the page's bindings see it.
const setField = `const [selector, value, index] = arguments; const el = document.querySelectorAll(selector)[index ?? 0];
  if (!el) return false; el.value = value; el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true })); return true;`;
const click = `const [selector, index] = arguments; const el = document.querySelectorAll(selector)[index ?? 0]; if (!el) return false; el.click(); return true;`;
const clickButton = `const label = arguments[0]; const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === label && !x.disabled);
  if (!b) return false; b.click(); return true;`;

// In-app navigation, as a click on a link does (the page keeps its console record).
async function page(session, path) {
  await session.execute('document.querySelector("#app").__vue_app__.config.globalProperties.$router.push(arguments[0])', path);
  await session.waitFor(`return location.pathname === ${JSON.stringify(path)} && document.querySelector('.page') ? true : null`, { timeoutMs: 20000 });
}

async function waitText(session, selector, pattern, timeoutMs = 20000) {
  try {
    return await session.waitFor(`const t = [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim()).join('\\n');
    return new RegExp(arguments[1]).test(t) ? t : null`, { timeoutMs, args: [selector, pattern.source] });
  } catch (err) {
    await screenshot('agents-and-database-failed.png');
    const shown = await session.execute('return location.pathname + "\\n" + document.body.innerText').catch(() => '');
    throw new Error(`${pattern} not in ${selector}; the window shows:\n${shown}`, { cause: err });
  }
}

async function shellWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Corvantine']);
  return stdout.trim().split('\n')[0];
}

// The shell's window at `width` × `height`, as the user sizes it.
async function resize(width, height) {
  await run('xdotool', ['windowsize', '--sync', await shellWindow(), String(width), String(height)]);
  await sleep(400);
}

// A screenshot of the window with `selector` in view, once the window has painted what the page holds.
async function shot(session, name, selector) {
  if (selector) await session.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "center" })', selector);
  // Two animation frames: what the page holds has been painted, not only laid out; the window
  // shows it a moment later, more so on a busy machine.
  await session.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await sleep(1200);
  const path = await screenshot(name);
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', await shellWindow()]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  await run('convert', [path, '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', path]);
}

// The role script exactly as the page shows it.
const shownScript = `return [...document.querySelectorAll('.code-block .line')].map((l) => l.childNodes[1]?.textContent ?? '').join('\\n')`;

// A console call from the page, with the page's own routing and secret.
const consoleCall = `const [done, path, init] = [arguments[arguments.length - 1], arguments[0], arguments[1]];
  window.__corvantineAppNet.fetch(path, init).then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done(String(e)));`;

// Both pages once more in their finished state, shot by `suffix` ("min", "dark"): what each
// looks like, that nothing scrolls the page sideways, and axe.
const FINISHED = [
  { path: '/dashboard/database-checks', ready: ['.link-step', /Last sent/], shots: [['database-steps', '.steps'], ['database-tables', '.picker'], ['database-link', '.link-step']], axe: 'database-checks' },
  // Read again after a relaunch: nothing starts the setup, and the roles list the models there.
  { path: '/dashboard/settings/agents', ready: ['.roles', /qwen3\.5:4b-q4_K_M — this computer/], shots: [['agents-setup', '.setup'], ['agents-roles', '.roles'], ['agents-night', '.night']], axe: 'models-and-agents' },
];

// What reaches past the right edge of the page's scrolling area (nothing, when it fits).
const widerThanWindow = `const main = document.querySelector('.workspace-main');
  const scroller = main && main.scrollWidth > main.clientWidth ? main : document.documentElement;
  if (scroller.scrollWidth <= scroller.clientWidth) return [];
  const edge = scroller.getBoundingClientRect().right;
  return [...scroller.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > edge + 1)
    .slice(0, 6).map((e) => e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join('') + ' ' + Math.round(e.getBoundingClientRect().width));`;

// How light (0 black, 1 white) the window paints the middle of the page's first unticked checkbox
// and radio button, by kind; a kind the page lacks is left out.
async function untickedLightness(session) {
  const found = {};
  const file = join(await mkdtemp(join(tmpdir(), 'cv-e2e-shot-')), 'page.png');
  for (const kind of ['checkbox', 'radio']) {
    const centre = await session.executeAsync(`const [kind, done] = arguments;
      const el = document.querySelector('input[type=' + kind + ']:not(:checked):not(:disabled)');
      if (!el) return done(null);
      el.scrollIntoView({ block: 'center' });
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const r = el.getBoundingClientRect(); done([Math.floor(r.left + r.width / 2), Math.floor(r.top + r.height / 2)]);
      }));`, kind);
    if (!centre) continue;
    await writeFile(file, Buffer.from(await session.screenshot(), 'base64'));
    const { stdout } = await run('convert', [file, '-crop', `1x1+${centre[0]}+${centre[1]}`, '+repage', '-format', '%[fx:luma]', 'info:']);
    found[kind] = Number(stdout);
  }
  return found;
}

async function lookAgain(session, suffix) {
  for (const view of FINISHED) {
    await page(session, view.path);
    await waitText(session, ...view.ready);
    if (suffix === 'dark') {
      // Unticked boxes follow the scheme as well, instead of the engine's white.
      const lightness = await untickedLightness(session);
      console.log(`unticked ${view.path}: ${JSON.stringify(lightness)}`);
      assert.ok(Object.keys(lightness).length > 0 && Object.values(lightness).every((l) => l < 0.3),
        `${view.path}: unticked controls are light: ${JSON.stringify(lightness)}`);
    }
    for (const [name, selector] of view.shots) await shot(session, `${name}-${suffix}.png`, selector);
    assert.deepEqual(await session.execute(widerThanWindow), [], `${view.path} scrolls sideways (${suffix})`);
    await checkAxe(session, `${view.axe}-${suffix}`);
  }
}

async function checkAxe(session, name) {
  const { counts, blocking } = await axeCheck(session, name);
  console.log(`axe ${name}: ${JSON.stringify(counts)}`);
  assert.deepEqual(blocking, [], `${name}: serious or critical axe findings`);
}

test('database checks, agent setup, modes and an overnight job in the real window', { skip: !havePostgres() && 'PostgreSQL is not installed' }, async (t) => {
  const cluster = await startCluster();
  t.after(() => cluster.stop());
  await cluster.admin(`CREATE DATABASE ${DATABASE}`);
  await cluster.admin(FIXTURE_SQL, DATABASE);
  await cluster.admin("ALTER ROLE postgres WITH PASSWORD 'su'");

  const remote = await startRemoteService();
  t.after(() => remote.close());
  const owner = remote.addUser({ email: 'owner@corvantine.test', password: 'e2e-password' });
  const remoteKey = remote.directory.mintKey(owner.id, 'e2e', ['read', 'write'], Date.now());

  const ollama = await startOllama(t);
  const power = await mkdtemp(join(tmpdir(), 'cv-e2e-power-'));
  await mkdir(join(power, 'AC'));
  await writeFile(join(power, 'AC', 'type'), 'Mains\n');
  await writeFile(join(power, 'AC', 'online'), '0\n');
  await mkdir(join(power, 'BAT0'));
  await writeFile(join(power, 'BAT0', 'type'), 'Battery\n');
  await writeFile(join(power, 'BAT0', 'status'), 'Discharging\n');
  const repo = await mkdtemp(join(tmpdir(), 'cv-e2e-repo-'));

  const bundle = await makeBundle();
  t.after(() => bundle.remove());
  const env = {
    TZ: 'UTC', DROVIK_CLOCK: '2026-03-01T23:15:00Z', DROVIK_POWER_SUPPLY_DIR: power, DROVIK_NIGHT_TICK_MS: '300',
    DROVIK_MEMORY_GB: '8', DROVIK_DISK_FREE_BYTES: String(500 * 2 ** 30),
  };
  const app = await launch({ binary: bundle.binary, env });
  t.after(() => app.stop());
  const { session } = app;
  await session.setTimeouts({ script: 30000 });
  await session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
  await session.execute(SIGNED_IN);

  // 1. The role script, run as the database's owner, with the password its comment asks for.
  await page(session, '/dashboard/database-checks');
  await waitText(session, '.steps li', /Create the checks role\s*Next/);
  await shot(session, 'database-1-role.png', '.code-block');
  const firstScript = await session.execute(shownScript);
  assert.match(firstScript, /^CREATE ROLE corvantine_ro WITH LOGIN;/);
  // Before a connection the page cannot know the database's name: the owner writes it in.
  await cluster.admin(firstScript.replace('"your_database"', `"${DATABASE}"`), DATABASE);
  await cluster.admin(`ALTER ROLE corvantine_ro WITH PASSWORD '${PASSWORD.replaceAll("'", "''")}'`);

  // 2. A superuser is refused; the read-only role connects.
  await session.execute(setField, '#db-connection', cluster.url('postgres', 'su', DATABASE));
  await session.execute(clickButton, 'Connect');
  await waitText(session, '[role=alert]', /database_role_can_write: postgres is a superuser/);
  await shot(session, 'database-2-refused.png', '#db-connection');
  await session.execute(setField, '#db-connection', cluster.url('corvantine_ro', PASSWORD, DATABASE));
  await session.execute(clickButton, 'Connect');
  await waitText(session, '.picker .count', /of \d+ tables/);
  const rows = await session.execute(text('.picker .row'));
  assert.match(rows, /entries\s*~9 rows/);
  assert.match(rows, /users.*Locked: never read/s);
  assert.equal(await session.execute(`return [...document.querySelectorAll('.picker .row')].find((r) => r.textContent.includes('users')).querySelector('input').disabled`), true);
  await shot(session, 'database-3-tables.png', '.picker');

  // 3. Allowlist through the search, save, and run the grant lines the script now holds.
  for (const name of ['entries', 'transactions', 'oracle_prices', 'book_prices']) {
    await session.execute(setField, '.picker input[type=search]', name);
    await session.waitFor(`return [...document.querySelectorAll('.picker .row .name')].some((n) => n.textContent === arguments[0]) || null`, { args: [name] });
    await session.execute(`const r = [...document.querySelectorAll('.picker .row')].find((x) => x.querySelector('.name').textContent === arguments[0]); r.querySelector('input').click();`, name);
  }
  await session.execute(setField, '.picker input[type=search]', '');
  await session.execute(clickButton, 'Save 4 changes');
  await waitText(session, '.result', /4 changes saved/);
  const grants = await session.execute(shownScript);
  for (const name of ['entries', 'transactions', 'oracle_prices', 'book_prices']) assert.ok(grants.includes(`GRANT SELECT ON "public"."${name}" TO corvantine_ro;`), name);
  await cluster.admin(grants.split('\n').slice(2).join('\n'), DATABASE);
  await shot(session, 'database-4-allowlisted.png', '.picker');

  // 4. Map: the page's own validation first, then a console problem, then fixed.
  await session.execute(clickButton, 'Save and run the checks');
  await waitText(session, '.check', /Choose its table, or mark it not applicable and say why\./);
  await shot(session, 'database-5-validation.png', '.check');
  const key = (name) => JSON.stringify(['public', name]);
  // AMOE ratio: not applicable, with a reason.
  await session.execute(click, '.check input[type=checkbox]', 0);
  await session.waitFor('return document.querySelector(".check textarea") || null');
  await session.execute(setField, '.check textarea', 'No free entries in our product.');
  // Geofence on transactions, with the integer state column first.
  const geo = '.check:nth-of-type(2)';
  await session.execute(setField, `${geo} select`, key('transactions'), 0);
  await session.waitFor(`return document.querySelectorAll('${geo} select')[1].options.length > 1 || null`);
  await session.execute(setField, `${geo} select`, 'created_at', 1);
  await session.execute(setField, `${geo} select`, 'state_code', 2);
  await session.execute(setField, `${geo} input[type=text]`, 'ca, NY, ca');
  // Price divergence on the two price tables.
  const price = '.check:nth-of-type(3)';
  for (const [index, name] of [[0, 'oracle_prices'], [4, 'book_prices']]) {
    await session.execute(setField, `${price} select`, key(name), index);
    await session.waitFor(`return document.querySelectorAll('${price} select')[${index + 1}].options.length > 1 || null`);
    await session.execute(setField, `${price} select`, 'observed_at', index + 1);
    await session.execute(setField, `${price} select`, 'symbol', index + 2);
    await session.execute(setField, `${price} select`, 'price', index + 3);
  }
  await session.execute(setField, `${price} input[type=text]`, '100');
  await session.execute(clickButton, 'Save and run the checks');
  await waitText(session, geo, /state_code: the column is not text, so its values cannot be matched/);
  await shot(session, 'database-6-console-problem.png', '.check:nth-of-type(2) .alert');
  await session.execute(setField, `${geo} select`, 'state', 2);
  await session.execute(clickButton, 'Save and run the checks');
  await waitText(session, '.result', /Saved\. The checks ran on your tables\./);
  await waitText(session, price, /3 compared, 1 beyond the tolerance/);
  await waitText(session, geo, /2 in the last 30 days: 1 from a state you do not allow/);
  await waitText(session, '.steps li', /Map the checks\s*Done/);
  await shot(session, 'database-7-mapped.png', '.check:nth-of-type(3) .figures');

  // 5. Link: first this computer has no workspace, then it has one and the figures go there.
  await waitText(session, '.link-step', /This computer is not linked to your workspace yet\./);
  await shot(session, 'database-8-no-workspace.png', '.link-step');
  const linked = await session.executeAsync(consoleCall, '/api/app/connection', {
    method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ host: remote.origin, key: remoteKey }),
  });
  assert.equal(linked.status, 200, JSON.stringify(linked));
  await page(session, '/dashboard/settings');
  await page(session, '/dashboard/database-checks');
  await waitText(session, '.link-step', new RegExp(`Send the figures of these checks to ${remote.origin.replace('http://', '').replaceAll('.', '\\.')}`));
  await session.execute(clickButton, 'Link database');
  await waitText(session, '.link-step', /Linked\s*The figures of every run go to .*\. Last sent within the last hour\./);
  await waitText(session, '.steps li', /Link database\s*Done/);
  const sent = remote.requests.filter((r) => r.url === '/api/v1/desktop/database-checks');
  assert.equal(sent.length, 1);
  assert.deepEqual(Object.keys(JSON.parse(sent[0].body).checks).sort(), ['geofence', 'price_divergence']);
  // Figures only: no table or column name, no part of the connection.
  for (const text of ['"transactions"', '"oracle_prices"', '"book_prices"', '"state"', '"symbol"', 'corvantine_ro', PASSWORD]) assert.ok(!sent[0].body.includes(text), text);
  await shot(session, 'database-9-linked.png', '.link-step');
  await checkAxe(session, 'database-checks');

  // 5. Agents: opening the page downloads nothing; the setup starts when asked, downloads with
  // progress, and is ready; then a role is given a model of the user's choosing.
  await page(session, '/dashboard/settings/agents');
  await waitText(session, '.setup [role=status]', /Not set up yet\./);
  await sleep(2500);
  assert.equal((await session.executeAsync(consoleCall, '/api/drovik/agent/setup')).body.setup.state, 'idle');
  assert.equal(await ollama.pulls(), 1);
  await shot(session, 'agents-0-not-set-up.png', '.setup');
  await session.execute(clickButton, 'Set up agents');
  const downloading = await waitText(session, '.setup [role=status]', /Downloading qwen3\.5:4b-q4_K_M: \d+% \(/);
  assert.match(downloading, /of 3\.1 GB\)/);
  await shot(session, 'agents-1-pulling.png', '.setup');
  await waitText(session, '.setup [role=status]', /Ready\. Your agents run on this computer\./, 30000);
  const roleModels = `return [...document.querySelectorAll('.roles select')].map((s) => s.value + ' | ' + [...s.options].map((o) => o.text).join(' / '))`;
  await session.waitFor(`return ${JSON.stringify(['coder', 'reasoner', 'fast'])}.map((r) => document.querySelector('#agent-role-' + r)?.value).join() === 'qwen3.5:4b-q4_K_M,,qwen3:1.7b' || null`, { timeoutMs: 20000 });
  // The choices: the setup's pick, the current one, then the models the server lists, in its
  // order (the scripted model of the night job's replies first).
  assert.deepEqual(await session.execute(roleModels), [
    'qwen3.5:4b-q4_K_M | Chosen for your computer during setup / qwen3.5:4b-q4_K_M — this computer / fake:latest — this computer / qwen3:1.7b — this computer',
    ' | Chosen for your computer during setup / fake:latest — this computer / qwen3:1.7b — this computer / qwen3.5:4b-q4_K_M — this computer',
    'qwen3:1.7b | Chosen for your computer during setup / qwen3:1.7b — this computer / fake:latest — this computer / qwen3.5:4b-q4_K_M — this computer',
  ]);
  await shot(session, 'agents-2-ready.png', '.roles');
  // The fast model was there already: one pull for the setup, after the one made beforehand.
  assert.equal(await ollama.pulls(), 2);
  await session.execute(setField, '#agent-role-reasoner', 'qwen3:1.7b');
  await session.waitFor(`return document.querySelector('#agent-role-reasoner').disabled ? null : true`);
  const saved = await session.executeAsync(consoleCall, '/api/app/settings');
  assert.deepEqual(saved.body.settings.agents.local, { coder: 'qwen3.5:4b-q4_K_M', reasoner: 'qwen3:1.7b', fast: 'qwen3:1.7b' });
  await shot(session, 'agents-2b-role-chosen.png', '.roles');
  await checkAxe(session, 'models-and-agents-roles');

  // 6. "This computer only" and back; the overnight window stays as it was.
  await session.execute(`[...document.querySelectorAll('.mode')].find((m) => m.textContent.includes('This computer only')).querySelector('input').click()`);
  await session.waitFor(`return document.querySelector('.mode.chosen')?.textContent.includes('This computer only') || null`);
  await shot(session, 'agents-3-local-only.png', '.modes');
  await session.execute(`[...document.querySelectorAll('.mode')].find((m) => m.textContent.includes('Automatic')).querySelector('input').click()`);
  await session.waitFor(`return document.querySelector('.mode.chosen')?.textContent.includes('Automatic') || null`);

  // 7. A night job: inside the window, but on battery it waits; plugged in, it runs.
  await session.execute(setField, '.add input[type=text]', repo);
  await session.execute(setField, '.add textarea', 'Tidy the notes');
  await session.execute(clickButton, 'Queue for tonight');
  await waitText(session, '.night [role=status]', /Waiting for this computer to be plugged in\. 1 job is waiting\./, 15000);
  await shot(session, 'agents-4-waiting-for-power.png', '.night');
  await writeFile(join(power, 'AC', 'online'), '1\n');
  await waitText(session, '.jobs', /Done/, 30000);
  await waitText(session, '.night [role=status]', /Nothing left to do tonight\./, 15000);
  await shot(session, 'agents-5-night-done.png', '.jobs');
  await checkAxe(session, 'models-and-agents');

  // 8. The window at its smallest.
  await resize(390, 620);
  await lookAgain(session, 'min');
  await app.stop();

  // 9. The same data home under a dark desktop theme, which the page follows.
  const dark = await launch({ binary: bundle.binary, home: app.home, env: { ...env, GTK_THEME: 'Adwaita:dark' } });
  t.after(() => dark.stop());
  await dark.session.setTimeouts({ script: 30000 });
  await dark.session.waitFor('return window.__corvantineLocal ? true : null', { timeoutMs: 30000 });
  await dark.session.execute(SIGNED_IN);
  // The window opens at the size it was left at, the smallest; the dark pages are seen at full size.
  await resize(1280, 860);
  assert.equal(await dark.session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), true);
  await lookAgain(dark.session, 'dark');
});
