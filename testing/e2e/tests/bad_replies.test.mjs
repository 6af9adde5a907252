// Replies the service should never give (`{}` where a list or an answer
// belongs, a manifest pointing elsewhere) are said as what they are, in both
// languages: not as success, not as an empty result, not as no connection.
// Screenshots land in build/e2e/bad_replies.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { cyrillicLeft, openMain, restartProgram, toast, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e', 'bad_replies');
const fake = process.env.CV_FAKE_SERVICE;
const noFake = !fake && 'the fake web service is not running';
const signedIn = { ui_flags: { intro_v2_seen: true }, user_email: 'editor@example.com', license_token: 'tok-editor-0001', nickname: 'Editor' };
const empty = { status: 200, content_type: 'application/json', body: '{}' };

let browser;
before(async () => {
  if (noFake) return;
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
});
afterEach(async () => {
  if (fake) await fetch(`${fake}/__fake/reset`, { method: 'POST' });
});

async function program(path, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path, reply }) });
  assert.equal(res.status, 200, await res.text());
}

async function start(lang, storage = {}) {
  const info = await restartProgram({ fresh: true, seed: signedIn });
  const kept = { app_lang: lang, ...storage };
  const script = Object.entries(kept).map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join('\n');
  const tab = await openMain(browser.context, info, script);
  await tab.setViewportSize({ width: 1440, height: 900 });
  return tab;
}

const shot = (tab, name) => tab.screenshot({ path: join(shots, `${name}.png`) });

// In English nothing Russian is left in what the state shows.
async function noRussian(tab, lang, selector) {
  if (lang === 'en') assert.deepEqual(await cyrillicLeft(tab, selector), [], selector);
}

const TEXTS = {
  ru: {
    peopleBad: 'Сервер ответил что-то непонятное', notSent: 'Не отправилось — текст остался в поле',
    shopBad: 'Каталог недоступен (Сервис ответил что-то неожиданное — попробуйте позже)', retry: 'Повторить',
    check: 'Проверить', update: 'Обновить', refused: 'не прошла проверку', internet: /интернет/i,
    pickBad: 'Не удалось подобрать: Сервис ответил что-то неожиданное — попробуйте позже', nothingFits: 'ничего не подобралось',
    settings: 'Настройки', modsBad: /^Модули не скачались: сервис ответил что-то неожиданное вместо списка модулей\. Studio попробует снова в \d\d:\d\d\.$/,
    noLink: /связи/,
  },
  en: {
    peopleBad: 'The server answered something unexpected', notSent: 'Not sent — the text is still in the box',
    shopBad: 'The catalogue is unavailable (The service answered something unexpected — try later)', retry: 'Retry',
    check: 'Check', update: 'Update', refused: 'did not pass the check', internet: /internet/i,
    pickBad: 'Could not pick music: The service answered something unexpected — try later', nothingFits: 'Nothing fits',
    settings: 'Settings', modsBad: /^The modules did not download: the service answered something unexpected instead of the module list\. Studio tries again at \d\d:\d\d\.$/,
    noLink: /connection/i,
  },
};

for (const lang of ['ru', 'en']) {
  const T = TEXTS[lang];

  test(`${lang}: a community message the service answered {} is not sent`, { skip: noFake }, async () => {
    const tab = await start(lang, { cv_people: '{"open":true}' });
    const column = tab.locator('#peopleColumn');
    const input = column.locator('.ppl-say-input');
    // The column is filled by the usual answers first.
    await column.locator('.ppl-msg').first().waitFor({ timeout: 60_000 });
    await program('api_studio_people.php', empty);
    await input.fill('Привет всем');
    await column.locator('.ppl-say button[type="submit"]').click();
    await column.locator('.ppl-say-line.is-failed', { hasText: T.notSent }).waitFor({ timeout: 60_000 });
    await toast(tab, T.peopleBad);
    assert.equal(await input.inputValue(), 'Привет всем', 'the text stays in the box');
    await shot(tab, `people-${lang}`);
    await noRussian(tab, lang, '.toast');
    await tab.close();
  });

  test(`${lang}: a shop feed answered {} says so with a retry`, { skip: noFake }, async () => {
    await program('api_studio_plugins.php', empty);
    const tab = await start(lang);
    await tab.click('.rail-btn[data-section="plugins"]');
    const line = tab.locator('.plugin-error', { hasText: T.shopBad });
    await line.waitFor({ timeout: 60_000 });
    await line.locator('button', { hasText: T.retry }).waitFor();
    await shot(tab, `plugins-${lang}`);
    await noRussian(tab, lang, '#screen-plugins');
    // The retry asks again; the mended service's feed takes the line away.
    await fetch(`${fake}/__fake/reset`, { method: 'POST' });
    await line.locator('button').click();
    await line.waitFor({ state: 'detached', timeout: 60_000 });
    await tab.close();
  });

  // A release that could never install is not offered: the check says why.
  test(`${lang}: an update offered from a foreign address is refused as that, not as the internet`, { skip: noFake }, async () => {
    await program('updates/studio_linux.json', {
      status: 200, content_type: 'application/json',
      body: JSON.stringify({ version: '99.0.0', notes: 'Elsewhere', url: 'https://elsewhere.example/setup', signature: 'c2ln' }),
    });
    const tab = await start(lang, { cv_upd: JSON.stringify({ auto: false, last: 0 }) });
    await tab.click(`.rail-tool[aria-label="${T.settings}"]`);
    await tab.click('.set-link[data-id="updates"]');
    await tab.locator('.settings button', { hasText: T.check }).click();
    const status = tab.locator('#updStatus');
    await waitFor(async () => (await status.textContent()).includes(T.refused), 'the check to refuse the release');
    const text = await status.textContent();
    assert.doesNotMatch(text, T.internet);
    assert.doesNotMatch(text, /99\.0\.0/);
    await shot(tab, `updates-${lang}`);
    await noRussian(tab, lang, '#updStatus');
    await tab.close();
  });

  test(`${lang}: a music pick the service answered {} is no "nothing fits"`, { skip: noFake }, async () => {
    await program('api_lumbrook_search.php', empty);
    const tab = await start(lang);
    await tab.click('.rail-btn[data-section="music"]');
    const pick = tab.locator('#screen-music .snd-pick');
    await pick.waitFor({ timeout: 60_000 });
    await tab.locator('#screen-music .snd-search-box input').fill('calm guitar for a vlog');
    await pick.click();
    await toast(tab, T.pickBad);
    assert.equal(await tab.locator('.toast', { hasText: T.nothingFits }).count(), 0);
    await shot(tab, `music-pick-${lang}`);
    await noRussian(tab, lang, '.toast');
    await tab.close();
  });

  test(`${lang}: a module list answered {} is said once as the service's, with the next try`, { skip: noFake }, async () => {
    // The start's own install must find modules missing.
    const first = await start(lang);
    const { dir } = await first.evaluate(() => window.cv.invoke('modules_state'));
    await first.close();
    rmSync(dir, { recursive: true, force: true });
    await program('studio/modules/linux-x64.txt', empty);
    const tab = await start(lang);
    await tab.click(`.rail-tool[aria-label="${T.settings}"]`);
    await tab.click('.set-link[data-id="modules"]');
    const line = tab.locator('.settings .modules .mod-failure');
    await line.waitFor({ timeout: 60_000 });
    assert.match(await line.textContent(), T.modsBad);
    const card = tab.locator('.settings .modules .card').first();
    const rows = card.locator('.mod-row');
    assert.ok((await rows.count()) >= 1);
    for (const row of await rows.all()) assert.doesNotMatch(await row.locator('.mod-line').textContent(), T.noLink);
    assert.doesNotMatch(await card.textContent(), T.noLink);
    await shot(tab, `modules-${lang}`);
    await noRussian(tab, lang, '.settings .modules');
    await tab.close();
  });
}
