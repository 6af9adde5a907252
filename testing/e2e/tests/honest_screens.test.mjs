// Screens that must say what the user needs when the usual way is closed:
// the browser sign-in with no browser to open, and the sound finder's rule
// when it finds nothing, in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, guestStart, openMain, restartProgram, waitFor } from '../lib/frontend_program.mjs';

const fake = process.env.CV_FAKE_SERVICE;
const FIND_EN = 'Find sounds and music';
const shot = (name) => path.join(process.env.CV_E2E_SHOTS || process.env.CV_E2E_SCRATCH, name);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function fakeRequests(p) {
  const r = await fetch(`${fake}/__fake/requests?path=${encodeURIComponent(p)}`);
  return r.json();
}

for (const lang of ['ru', 'en']) {
  test(`the browser sign-in shows the address to open by hand (${lang})`, { skip: !fake && 'no fake web service in this run' }, async () => {
    await fetch(`${fake}/__fake/reset`, { method: 'POST' });
    // The site's page never sends the browser back: the sign-in keeps waiting.
    await fetch(`${fake}/__fake/program`, {
      method: 'POST',
      body: JSON.stringify({ path: 'studio_connect.php', reply: { status: 200, body: 'wait here', times: 1 } }),
    });
    const info = await restartProgram({ fresh: true });
    const tab = await openMain(browser.context, info, `localStorage.setItem('app_lang', '${lang}');`);
    await tab.locator('#authScreen').waitFor({ state: 'visible', timeout: 60_000 });
    await tab.click('#authBrowser');
    const link = tab.locator('.auth-address .auth-url');
    await link.waitFor({ state: 'visible' });
    const href = await link.getAttribute('href');
    assert.match(href, /\/studio_connect\.php\?port=\d+&state=[0-9a-f]{32}&ch=[0-9a-f]{64}$/);
    assert.equal(await link.textContent(), href);
    assert.ok(href.startsWith(fake), href);
    const words = await tab.locator('.auth-address').textContent();
    assert.ok(words.includes(lang === 'en' ? 'No browser opened? Open this address:' : 'Браузер не открылся? Откройте этот адрес:'), words);
    if (lang === 'en') assert.deepEqual(await cyrillicLeft(tab, '#authScreen'), []);
    await tab.screenshot({ path: shot(`signin-address-${lang}.png`) });

    // The copy button puts the address on the clipboard.
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await tab.locator('.auth-address button').click();
    await tab.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), href);

    // Cancelling hides the address with the wait.
    await tab.locator('.auth-wait .link').click();
    await tab.locator('.auth-address').waitFor({ state: 'hidden' });
    assert.ok((await fakeRequests('studio_connect.php')).some((p) => p.query.startsWith('port=')));
    await tab.close();
  });
}

for (const lang of ['ru', 'en']) {
  test(`the sound finder that finds nothing says which folders it looks for (${lang})`, async (t) => {
    const { tab } = await guestStart(browser.context, { before: `localStorage.setItem('app_lang', '${lang}');` });
    await tab.locator('#screen-sfx button', { hasText: lang === 'en' ? FIND_EN : 'Найти звуки и музыку' }).first().click();
    const count = tab.locator('.fnd-count');
    const said = await waitFor(async () => {
      const text = (await count.textContent()) ?? '';
      return /…$/.test(text) ? null : text;
    }, 'the finder\'s answer');
    if ((await tab.locator('.fnd-row').count()) > 0) {
      t.skip('this HOME already holds sound folders');
      await tab.close();
      return;
    }
    const rule = lang === 'en'
      ? 'No sound folders found. We look for folders with at least 10 sounds — add a smaller folder yourself'
      : 'Папок со звуками не нашлось. Ищем папки, где не меньше 10 звуков, — папку поменьше добавьте сами';
    assert.equal(said, rule);
    await tab.screenshot({ path: shot(`finder-empty-${lang}.png`) });
    await tab.close();
  });
}

async function program(p, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path: p, reply }) });
  assert.equal(res.status, 200, await res.text());
}

// The chosen option's text fits the select that shows it.
function selectFits(tab, selector) {
  return tab.locator(selector).evaluate((sel) => {
    const style = getComputedStyle(sel);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const need = ctx.measureText(sel.selectedOptions[0].textContent).width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    return sel.clientWidth >= need ? true : `${sel.clientWidth} < ${need}`;
  });
}

for (const lang of ['ru', 'en']) {
  test(`an empty community and an empty plug-in catalogue have words; the community menu is whole (${lang})`, { skip: !fake && 'no fake web service in this run' }, async () => {
    await fetch(`${fake}/__fake/reset`, { method: 'POST' });
    const json = (body) => ({ status: 200, content_type: 'application/json', body: JSON.stringify(body) });
    await program('api_studio_people.php', json({ ok: true, people: [], hidden: 0 }));
    await program('api_studio_plugins.php', json({ items: [] }));
    await program('api_my_plugins.php', json([]));
    const info = await restartProgram({
      fresh: true,
      seed: { ui_flags: { intro_v2_seen: true }, license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' },
    });
    const tab = await openMain(browser.context, info, `localStorage.setItem('app_lang', '${lang}'); localStorage.setItem('cv_people', '{"open":true}');`);
    await tab.setViewportSize({ width: 1440, height: 900 });
    if (await tab.locator('#authScreen').isVisible()) {
      await tab.click('#authGuest');
      await tab.locator('#authScreen').waitFor({ state: 'hidden' });
    }
    const empty = tab.locator('#peopleColumn .ppl-empty');
    await empty.waitFor({ timeout: 60_000 });
    assert.equal(await empty.textContent(), lang === 'en' ? 'Nobody else is here now — write first' : 'Сейчас здесь больше никого — напишите первым');
    for (const value of ['1', '2', '3']) {
      await tab.locator('#peopleColumn .ppl-mode').selectOption(value);
      assert.equal(await selectFits(tab, '#peopleColumn .ppl-mode'), true, `option ${value}`);
    }
    await tab.locator('#peopleColumn .ppl-mode').selectOption('1');

    await tab.click('.rail-btn[data-section="plugins"]');
    const shop = tab.locator('#pluginsShop .shop-empty');
    await shop.waitFor({ timeout: 60_000 });
    assert.equal(await shop.textContent(), lang === 'en' ? 'The catalogue is empty for now — look in later' : 'В каталоге пока пусто — загляните позже');
    if (lang === 'en') assert.deepEqual(await cyrillicLeft(tab, '#peopleColumn .ppl-head, #peopleColumn .ppl-list, #pluginsShop'), []);
    await tab.screenshot({ path: shot(`empty-lists-${lang}.png`) });
    await tab.close();
    await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  });
}
