import { startRemoteService } from '../fakes/remote/server.mjs';
import { startBrowser } from './lib/browser.mjs';
import { lookAt } from './lib/axe.mjs';
const remote = await startRemoteService({ port: 54380, siteDir: new URL('../../build-local/site', import.meta.url).pathname });
remote.addUser({ email: 'owner@corvantine.test', password: 'correct horse battery', role: 'owner' });
const browser = await startBrowser();
const b = browser.session;
try {
  await b.navigate(`${remote.origin}/desktop-sign-in?challenge=${'c'.repeat(43)}&state=${'s'.repeat(22)}&intent=login`);
  console.log(await b.waitFor("return location.pathname === '/auth/login' ? location.search : null", { timeoutMs: 20000 }));
  await lookAt(b, 'scratch-login');
  await b.execute(`for (const [name, value] of [['email', arguments[0]], ['password', arguments[1]]]) {
       const input = document.querySelector('input[name=' + name + ']');
       input.value = value; input.dispatchEvent(new Event('input'));
     }
     document.querySelector('form button[type=submit]').click(); return true;`, 'owner@corvantine.test', 'correct horse battery');
  console.log(await b.waitFor("return document.body.innerText.includes('asked to sign in') ? document.body.innerText : null", { timeoutMs: 20000 }));
  await lookAt(b, 'scratch-confirm');
  await b.execute("[...document.querySelectorAll('button')].find(e => e.textContent.trim() === 'Open Corvantine signed in').click(); return true");
  await new Promise((r) => setTimeout(r, 2000));
  console.log('url', await b.url());
  console.log('body', await b.execute("return document.body?.innerText ?? null"));
  console.log('link', await b.execute(`const a = document.querySelector('a[href^="corvantine:"]'); return a ? a.href : null`));
} catch (e) { console.error('FAIL', e); }
finally { await browser.stop(); await remote.close(); }
