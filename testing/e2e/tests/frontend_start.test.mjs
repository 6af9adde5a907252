// The start of window main against the running program: the first start
// greets with the sign-in screen, a guest start goes on into the app, and a
// settings switch outlives a restart because it lives in config.json.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../lib/harness.mjs';
import { guestStart, hasCommand, openMain, readConfig, restartProgram, waitFor } from '../lib/frontend_program.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the first start shows the sign-in screen and a guest start goes on into the app', async (t) => {
  const info = await restartProgram({ fresh: true });
  const tab = await openMain(browser.context, info);
  if (!(await hasCommand(tab, 'get_onboarding_done'))) {
    t.skip('the program has no get_onboarding_done yet');
    return;
  }
  await tab.locator('#authScreen').waitFor({ state: 'visible', timeout: 60_000 });
  assert.ok(await tab.evaluate(() => document.body.classList.contains('auth-up')));
  assert.equal(await tab.locator('#authSubmit').textContent(), 'Войти');
  // The screen waits without a caret, yet what the user types lands in the e-mail field.
  assert.equal(await tab.evaluate(() => document.activeElement?.classList.contains('auth-form')), true);
  await tab.keyboard.type('ed@');
  assert.equal(await tab.inputValue('#authEmail'), 'ed@');

  await tab.click('#authGuest');
  await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  // Guest mode: Sound FX is open, the body says guest, the account chip offers sign-in.
  assert.ok(await tab.evaluate(() => document.body.classList.contains('guest')));
  assert.equal(await tab.locator('.rail-btn.active').getAttribute('data-section'), 'sfx');
  assert.equal(await tab.locator('#screen-sfx').isVisible(), true);
  await waitFor(() => readConfig().onboarding_done === true, 'onboarding_done in config.json');

  // The tour is offered to a guest; closing it is remembered in the ui flags.
  if (await hasCommand(tab, 'get_ui_flag', { key: 'intro_v2_seen' })) {
    const tour = tab.locator('.tour');
    await tour.waitFor({ state: 'visible', timeout: 60_000 });
    await tab.keyboard.press('Escape');
    await tour.waitFor({ state: 'hidden' });
    await waitFor(() => readConfig().ui_flags?.intro_v2_seen === true, 'intro_v2_seen in config.json');
  }

  // A first start has no stored version: no release notes, but the version is stored.
  await tab.waitForFunction(() => localStorage.getItem('last_seen_version') === window.cv.appVersion());
  assert.equal(await tab.locator('.news-card').count(), 0);

  // The next start of a guest goes straight to the app.
  await tab.reload();
  await tab.waitForFunction(() => !document.body.classList.contains('booting'));
  assert.equal(await tab.locator('#authScreen').isVisible(), false);
  assert.equal(await tab.locator('#screen-sfx').isVisible(), true);
  await tab.close();
});

// Settings whose value lives in config.json; the first ones the running
// program answers are tried (not every feature's commands may be built yet).
const SETTINGS = [
  { what: 'the statistics switch', get: 'get_telemetry_enabled', section: 'more', control: '#setTelemetry', key: 'telemetry_enabled', kind: 'switch', missing: true },
  { what: 'the centre-on-screen switch', get: 'get_center_on_screen', section: 'general', control: '#setCenter', key: 'center_on_screen', kind: 'switch', missing: false },
  { what: 'the interface zoom', get: 'get_ui_zoom', section: 'general', control: '#setZoom', key: 'ui_zoom', kind: 'range', missing: 1 },
];

async function openSection(page, section, control) {
  await page.click('.rail-tool[aria-label="Настройки"]');
  await page.click(`.set-link[data-id="${section}"]`);
  await page.waitForFunction((sel) => {
    const el = document.querySelector(sel);
    return el && !el.disabled && !el.hasAttribute('aria-busy');
  }, control);
  return page.locator(control);
}

// Changes the control away from its stored value; answers the new value.
async function change(page, s, el) {
  if (s.kind === 'switch') {
    const want = !(await el.isChecked());
    await page.locator('.set-row', { has: el }).click();
    return want;
  }
  const now = Number(await el.inputValue());
  const want = now >= 1.2 ? 1.1 : 1.25;
  await el.fill(String(want));
  return want;
}

const shown = (s, el) => (s.kind === 'switch' ? el.isChecked() : el.inputValue().then(Number));

test('a setting survives a restart of the program', async (t) => {
  const { tab } = await guestStart(browser.context);
  const cases = [];
  for (const s of SETTINGS) if (await hasCommand(tab, s.get)) cases.push(s);
  if (!cases.length) {
    t.skip('the program has none of these settings yet');
    return;
  }
  const wanted = [];
  for (const s of cases) {
    await tab.reload();
    await tab.waitForFunction(() => !document.body.classList.contains('booting'));
    const el = await openSection(tab, s.section, s.control);
    assert.equal(await shown(s, el), readConfig()[s.key] ?? s.missing, `${s.what} shows the stored value`);
    const want = await change(tab, s, el);
    await waitFor(() => readConfig()[s.key] === want, `${s.key} in config.json`);
    wanted.push([s, want]);
  }
  await tab.close();

  const info = await restartProgram();
  const again = await openMain(browser.context, info);
  for (const [s, want] of wanted) {
    await again.reload();
    await again.waitForFunction(() => !document.body.classList.contains('booting'));
    const el = await openSection(again, s.section, s.control);
    await waitFor(async () => (await shown(s, el)) === want, `${s.what} to come back as it was set`);
    assert.equal(readConfig()[s.key], want);
  }
  await again.close();
});
