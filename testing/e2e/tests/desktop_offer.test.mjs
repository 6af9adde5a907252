// Headless there is no tray and no global shortcut: with autostart on, the
// tour and Settings › General say what this desktop offers instead of
// promising the tray. Screenshots land in build/e2e/desktop_offer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { guestStart } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e', 'desktop_offer');
const PROMISE = /трее|в любой момент|под рукой|tray|at any time|at hand/i;

let browser;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
});

for (const lang of ['ru', 'en']) {
  test(`headless, the tour and the autostart switch promise no tray and no shortcut: ${lang}`, async () => {
    const { tab } = await guestStart(browser.context, { before: `localStorage.setItem('app_lang', '${lang}')` });
    await tab.setViewportSize({ width: 1280, height: 800 });
    await tab.evaluate(() => window.cv.invoke('set_autostart', { enabled: true }));
    assert.equal(await tab.evaluate(() => window.cv.invoke('get_autostart')), true);

    await tab.click(`.rail-tool[aria-label="${lang === 'en' ? 'Settings' : 'Настройки'}"]`);
    await tab.click('.set-link[data-id="general"]');
    const note = tab.locator('.card p.muted').filter({ hasText: 'X11' });
    await note.waitFor({ state: 'visible' });
    const hint = tab.locator('label.set-row', { has: tab.locator('#setAutostart') }).locator('.set-text .muted');
    await tab.waitForFunction(() => !/трее|tray/i.test(document.querySelector('#setAutostart')?.closest('.set-row')?.querySelector('.muted')?.textContent ?? 'трее'));
    assert.doesNotMatch((await hint.textContent()) ?? '', PROMISE);
    await tab.screenshot({ path: join(shots, `${lang}-general.png`) });

    await tab.click('.set-link[data-id="more"]');
    await tab.click(`button:has-text("${lang === 'en' ? 'Show the introduction' : 'Показать знакомство'}")`);
    const tour = tab.locator('.tour');
    await tour.waitFor({ state: 'visible' });
    await tour.locator('text=X11').waitFor();
    const said = (await tour.textContent()) ?? '';
    assert.doesNotMatch(said, PROMISE);
    if (lang === 'en') assert.doesNotMatch(said, /[А-Яа-яЁё]/);
    await tab.screenshot({ path: join(shots, `${lang}-tour.png`) });
    await tab.evaluate(() => window.cv.invoke('set_autostart', { enabled: false }));
    await tab.close();
  });
}
