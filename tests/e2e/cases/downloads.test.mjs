// Downloads in the real window, on the app's own model server: two at once, a pause pressed on
// the first-run banner and one pressed on the Local models page, and a model added by name. The
// banner, the page's rows, its queue line and the added model's line always say the same. Each
// state is kept as a screenshot and looked at by axe-core.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launch, makeHome, screenshot, startedOn } from '../lib/app.mjs';
import { axeCheck } from '../lib/axe.mjs';
import { makeBundle } from '../lib/bundle.mjs';
import { afterPaint, go, press, waitForChrome } from '../lib/desktop-chrome.mjs';
import { signInBeforeLaunch } from '../lib/signed-in.mjs';

// The recommended models' rows and the queue line in view, then the screenshot and axe-core.
async function look(session, view) {
  await session.execute("document.querySelector('.queue')?.scrollIntoView({ block: 'end' }); return true;");
  await afterPaint(session);
  await screenshot(`downloads-${view}.png`);
  const { blocking } = await axeCheck(session, `downloads-${view}`);
  assert.deepEqual(blocking, [], `axe-core: serious or critical findings in ${view}`);
}

async function launchSignedIn(options) {
  const app = await launch(options);
  await app.session.setTimeouts({ script: 20000 });
  await app.session.waitFor(startedOn('/orchestrators/terminal'), { timeoutMs: 30000 });
  return app;
}

test('two downloads at once, a pause from the banner and from the page, a model added: every view says the same', async () => {
  const bundle = await makeBundle({ ollama: true });
  const home = await makeHome();
  const env = { FAKE_OLLAMA_PULL_RATE: '40e6' };
  await signInBeforeLaunch({ home, binary: bundle.binary, env });
  const app = await launchSignedIn({ home, binary: bundle.binary, env });
  try {
    const { session } = app;
    await waitForChrome(session, (s) => /^Downloading Qwen3 4B: /.test(s.banner ?? ''), { what: 'the first-run download' });
    await go(session, '/dashboard/offline-work');
    await waitForChrome(session, (s) => s.pageState === 'ready' && /^\d+%$/.test(s.models['qwen3:4b']?.chip ?? ''), { what: 'the Local models page' });

    // A second download beside the first-run one: each row keeps its own Pause.
    assert.equal(await press(session, '[data-model="deepseek-r1:8b"]', 'Get it now'), true);
    const both = await waitForChrome(session, (s) => /^\d+%$/.test(s.models['deepseek-r1:8b']?.chip ?? ''), { what: 'the second download' });
    assert.deepEqual([both.models['qwen3:4b'].action, both.models['deepseek-r1:8b'].action], ['Pause', 'Pause']);
    await look(session, 'page-two-downloads');

    // Pause on the banner: the page is paused too, and so is its own download.
    assert.equal(await press(session, '.first-run', 'Pause'), true);
    const paused = await waitForChrome(session, (s) => s.bannerStatus === 'paused' && s.models['deepseek-r1:8b']?.action === 'Resume',
      { what: 'the pause to reach the page' });
    assert.equal(paused.bannerButton, 'Resume');
    assert.match(paused.queue, /^Background downloads paused — [\d.]+GB still to fetch\.$/);
    assert.equal(paused.queueButton, 'Resume');
    assert.equal(paused.segments.model.label, 'Model download paused');
    await look(session, 'page-paused-from-banner');

    // A model added by name says it downloads, not that it is ready.
    await session.execute(`const input = document.querySelector('#add-model-name');
      input.value = arguments[0]; input.dispatchEvent(new Event('input')); return true;`, 'llama3.2');
    assert.equal(await press(session, '.add', 'Add'), true);
    await waitForChrome(session, (s) => s.addResult === 'Downloading llama3.2…', { what: 'the added model downloading' });

    // Resume on the banner: the page is no longer paused; Pause on the page: the banner and the
    // added model say paused.
    assert.equal(await press(session, '.first-run', 'Resume'), true);
    await waitForChrome(session, (s) => s.queueButton === 'Pause' && s.bannerButton === 'Pause', { what: 'the resume to reach the page' });
    assert.equal(await press(session, '.queue', 'Pause'), true);
    const again = await waitForChrome(session, (s) => s.bannerStatus === 'paused' && s.addResult === 'llama3.2: download paused.',
      { what: 'the page’s pause to reach the banner and the added model' });
    assert.equal(again.queueButton, 'Resume');
    await look(session, 'page-paused-from-page');
  } finally {
    await app.stop();
    await bundle.remove();
  }
});
