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

test('a settings switch survives a restart of the program', async (t) => {
  const { tab } = await guestStart(browser.context);
  if (!(await hasCommand(tab, 'get_telemetry_enabled'))) {
    t.skip('the program has no telemetry setting yet');
    return;
  }
  const openMore = async (page) => {
    await page.click('.rail-tool[aria-label="Настройки"]');
    await page.click('.set-link[data-id="more"]');
    const sw = page.locator('#setTelemetry');
    await page.waitForFunction(() => {
      const el = document.getElementById('setTelemetry');
      return el && !el.disabled && !el.hasAttribute('aria-busy');
    });
    return sw;
  };
  const sw = await openMore(tab);
  // The switch shows the stored value once its reply came.
  await waitFor(async () => (await sw.isChecked()) === (readConfig().telemetry_enabled ?? true), 'the switch to show the stored value');
  const want = !(await sw.isChecked());
  await tab.locator('.set-row', { has: sw }).click();
  await waitFor(() => readConfig().telemetry_enabled === want, 'telemetry_enabled in config.json');
  await tab.close();

  const info = await restartProgram();
  const again = await openMain(browser.context, info);
  const sw2 = await openMore(again);
  await waitFor(async () => (await sw2.isChecked()) === want, 'the switch to come back as it was set');
  assert.equal(readConfig().telemetry_enabled, want);
  await again.close();
});
