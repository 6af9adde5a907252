// Signing in from the page against the fake web service (started by
// testing/fake_service/e2e.sh, which also puts the stand-in browser behind
// xdg-open). Skipped when the run has no fake service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appData, launchBrowser, openPage, invokeIn } from '../lib/harness.mjs';

const fake = process.env.CV_FAKE_SERVICE;
const user = { email: 'editor@example.com', password: 'montage1', nickname: 'Editor', token: 'tok-editor-0001' };

let browser;
let main;

async function fakeRequests(path) {
  const res = await fetch(`${fake}/__fake/requests?path=${encodeURIComponent(path)}`);
  return res.json();
}

before(async () => {
  if (!fake) return;
  browser = await launchBrowser();
  main = await openPage(browser.context, 'index.html');
});

after(async () => {
  await browser?.close();
});

function storedConfig() {
  return JSON.parse(readFileSync(join(appData, 'config.json'), 'utf8'));
}

test('password sign-in from the page stores the account', { skip: !fake && 'no fake web service in this run' }, async (t) => {
  const wrong = await invokeIn(main, 'login_user', { email: user.email, pass: 'nope' });
  if (!wrong.ok && wrong.error === 'command login_user not found') {
    t.skip('the account commands are not in this build');
    return;
  }
  assert.deepEqual(wrong, { ok: false, error: 'ERROR|Неверная почта или пароль' });
  const ok = await invokeIn(main, 'login_user', { email: user.email, pass: user.password });
  assert.deepEqual(ok, { ok: true, value: `OK|pro|2099-12-31|${user.token}|${user.nickname}` });
  assert.deepEqual(await invokeIn(main, 'get_nickname'), { ok: true, value: user.nickname });
  const config = storedConfig();
  assert.equal(config.user_email, user.email);
  assert.equal(config.license_token, user.token);
  const sent = await fakeRequests('api_login.php');
  assert.equal(sent.at(-1).headers.find((h) => h.name.toLowerCase() === 'user-agent')?.value, 'CorvantaApp/1.0');
});

test('browser sign-in walks the site and back to the program', { skip: !fake && 'no fake web service in this run' }, async (t) => {
  const r = await invokeIn(main, 'browser_login');
  if (!r.ok && r.error === 'command browser_login not found') {
    t.skip('the account commands are not in this build');
    return;
  }
  assert.deepEqual(r, { ok: true, value: `OK|pro|2099-12-31|${user.token}|${user.nickname}|email=${user.email}` });
  assert.deepEqual(await invokeIn(main, 'get_saved_email'), { ok: true, value: user.email });
  const pages = await fakeRequests('studio_connect.php');
  assert.ok(pages.some((p) => p.query === 'done=ok'), 'the browser ends on the result page');
});

test('a cancelled browser sign-in answers cancel', { skip: !fake && 'no fake web service in this run' }, async (t) => {
  await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  await fetch(`${fake}/__fake/program`, {
    method: 'POST',
    body: JSON.stringify({ path: 'studio_connect.php', reply: { status: 200, body: 'wait here', times: 1 } }),
  });
  const waiting = invokeIn(main, 'browser_login');
  // The log-in is waiting once the browser asked for the connect page.
  for (let i = 0; i < 600 && !(await fakeRequests('studio_connect.php')).some((p) => p.query.startsWith('port=')); i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  await invokeIn(main, 'browser_login_cancel');
  const r = await waiting;
  if (!r.ok && r.error === 'command browser_login not found') {
    t.skip('the account commands are not in this build');
    return;
  }
  assert.deepEqual(r, { ok: false, error: 'cancel' });
});
