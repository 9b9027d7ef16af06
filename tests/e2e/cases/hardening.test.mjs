// What reaches the shell from a page, as a careless or hostile page would send it: wrong-typed
// arguments to every bridge command, the page's own "Are you sure?" dialogs, and scripts
// injected into the page. One launch serves every case.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';

import { alive, launch, sleep, startedOn } from '../lib/app.mjs';

let app;
before(async () => {
  app = await launch();
  await app.session.waitFor(startedOn('/desktop-connect'), { timeoutMs: 30000 });
});
after(() => app?.stop());

// Runs `invoke` in the page and gives { ok } or { err } with the rejection text.
function invoke(session, name, args) {
  return session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__corvantineBridge.invoke(arguments[0], arguments[1])
      .then((ok) => done({ ok }), (err) => done({ err: String(err) }));`, name, args);
}

// Values of every JSON type but the one a command wants.
const wrongValues = [null, true, 7, 'text', [], [1, 'two'], {}, { nested: { deeper: [] } }];
const wrongTyped = (name, except) => wrongValues
  .filter((v) => typeof v !== except)
  .map((v) => ({ [name]: v }));

// Every command the page can reach through the bridge, with arguments of the wrong shape. The
// shell's own commands and the folder dialog must refuse them with an error text; the others
// ignore their arguments. None may end the process or leave the page without an answer.
const commands = [
  { name: 'guard_gate', refuses: true, args: wrongTyped('path', 'string') },
  { name: 'pick_folder', refuses: true, args: wrongTyped('title', 'string').filter((a) => a.title !== null) },
  { name: 'save_download', refuses: true, args: [{}, { name: 'x.txt' }, [], 'bytes'] },
  { name: 'open_external', refuses: true, args: wrongTyped('url', 'string') },
  { name: 'install_update', refuses: true, args: [{}, { version: 7 }, []] },
  { name: 'log_client_error', refuses: true, args: [...wrongTyped('kind', 'string'), ...wrongTyped('message', 'string')] },
  {
    name: 'plugin:dialog|open',
    refuses: true,
    args: [
      ...wrongTyped('directory', 'boolean').map((o) => ({ options: o })),
      { options: 'folder' }, { options: [true] }, { options: { directory: false } },
    ],
  },
  { name: 'plugin:notification|notify', refuses: false, args: [{ options: { title: 5, body: [] } }, { options: 'x' }] },
  ...['plugin:app|version', 'plugin:app|name', 'plugin:app|identifier', 'plugin:app|shell_version',
    'plugin:notification|is_permission_granted', 'plugin:notification|request_permission',
    'plugin:window|title', 'plugin:window|scale_factor', 'plugin:window|is_fullscreen',
    'plugin:window|is_minimized', 'plugin:window|is_maximized', 'plugin:window|is_focused',
  ].map((name) => ({ name, refuses: false, args: [[], 'x', { options: 5 }] })),
];

test('wrong-typed arguments to every bridge command get an answer and the shell lives on', async () => {
  const { session } = app;
  for (const { name, refuses, args } of commands) {
    for (const arg of args) {
      const answer = await invoke(session, name, arg);
      const what = `${name} ${JSON.stringify(arg)} -> ${JSON.stringify(answer)}`;
      if (refuses) {
        assert.ok('err' in answer, what);
        assert.match(answer.err, /^[a-z][a-z_]*(: |$)/, what);
      } else {
        assert.ok('ok' in answer || /^[a-z][a-z_]*(: |$)/.test(answer.err), what);
      }
    }
  }
  assert.ok(await alive(app.appPid), 'the shell is still running');
  assert.deepEqual(await invoke(session, 'plugin:app|name', {}), { ok: 'Corvantine' });
});

test('alert, confirm and prompt are real dialogs: a cancelled confirm answers false', async () => {
  const { session } = app;
  // The dialogs block the page's script, so each is opened from a timer and read back later.
  const open = (script) => session.execute(`window.__dialogAnswer = undefined;
    setTimeout(() => { window.__dialogAnswer = ${script}; }, 0); return true;`);
  const prompted = async () => {
    for (let i = 0; i < 100; i++) {
      try {
        return await session.alertText();
      } catch {
        await sleep(50);
      }
    }
    throw new Error('no dialog opened');
  };
  const answer = () => session.execute('return window.__dialogAnswer;');

  await open("confirm('Delete every held change?')");
  assert.equal(await prompted(), 'Delete every held change?');
  await session.dismissAlert();
  assert.equal(await answer(), false);

  await open("confirm('Keep going?')");
  await prompted();
  await session.acceptAlert();
  assert.equal(await answer(), true);

  await open("prompt('Name of the folder', 'src')");
  await prompted();
  await session.sendAlertText('lib');
  await session.acceptAlert();
  assert.equal(await answer(), 'lib');

  await open("alert('Saved') ?? 'closed'");
  assert.equal(await prompted(), 'Saved');
  await session.acceptAlert();
  assert.equal(await answer(), 'closed');
});

test('the page runs no injected script: inline, foreign or eval', async (t) => {
  const { session } = app;
  const foreign = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/javascript', 'access-control-allow-origin': '*' });
    res.end('window.__foreignRan = true;');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  t.after(() => foreign.close());
  const foreignUrl = `http://127.0.0.1:${foreign.address().port}/x.js`;

  const outcome = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const inject = (setUp) => new Promise((resolve) => {
      const s = document.createElement('script');
      setUp(s);
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('refused');
      document.head.appendChild(s);
      if (!s.src) setTimeout(() => resolve('appended'), 200);
    });
    (async () => {
      const inline = await inject((s) => { s.textContent = 'window.__inlineRan = true;'; });
      const foreign = await inject((s) => { s.src = arguments[0]; });
      const dataUrl = await inject((s) => { s.src = 'data:text/javascript,window.__dataRan=true'; });
      let evaluated;
      try { evaluated = eval('"ran"'); } catch (e) { evaluated = e.name; }
      let built;
      try { built = new Function('return "ran"')(); } catch (e) { built = e.name; }
      const handler = document.createElement('img');
      handler.setAttribute('onerror', 'window.__handlerRan = true');
      handler.src = 'corvantine-app://localhost/no-such-image.png';
      document.body.appendChild(handler);
      await new Promise((r) => setTimeout(r, 300));
      done({ inline, foreign, dataUrl, evaluated, built,
        ran: [window.__inlineRan, window.__foreignRan, window.__dataRan, window.__handlerRan] });
    })();`, foreignUrl);
  assert.deepEqual(outcome, {
    inline: 'appended', foreign: 'refused', dataUrl: 'refused', evaluated: 'EvalError', built: 'EvalError',
    ran: [null, null, null, null],
  });
  // The app's own scripts and the shell's page scripts still run: the bridge answers.
  assert.deepEqual(await invoke(session, 'plugin:app|name', {}), { ok: 'Corvantine' });
});
