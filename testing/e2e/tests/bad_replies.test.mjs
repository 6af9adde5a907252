// Replies the service should never give (`{}` where a list or an answer
// belongs, a manifest pointing elsewhere) are said as what they are, in both
// languages: not as success, not as an empty result, not as no connection.
// Screenshots land in build/e2e/bad_replies.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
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
    check: 'Проверить', update: 'Обновить', badUrl: 'не со своего сайта', internet: /интернет/i,
  },
  en: {
    peopleBad: 'The server answered something unexpected', notSent: 'Not sent — the text is still in the box',
    shopBad: 'The catalogue is unavailable (The service answered something unexpected — try later)', retry: 'Retry',
    check: 'Check', update: 'Update', badUrl: 'outside its own site', internet: /internet/i,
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

  test(`${lang}: an update offered from a foreign address is refused as that, not as the internet`, { skip: noFake }, async () => {
    await program('updates/studio_linux.json', {
      status: 200, content_type: 'application/json',
      body: JSON.stringify({ version: '99.0.0', notes: 'Elsewhere', url: 'https://elsewhere.example/setup', signature: 'c2ln' }),
    });
    const tab = await start(lang, { cv_upd: JSON.stringify({ auto: false, last: 0 }) });
    await tab.click('.rail-tool[data-id="settings"], .rail-tool[aria-label="Настройки"], .rail-tool[aria-label="Settings"]');
    await tab.click('.set-link[data-id="updates"]');
    await tab.locator('.settings button', { hasText: T.check }).click();
    await waitFor(async () => /99\.0\.0/.test(await tab.locator('#updStatus').textContent()), 'the offered release');
    await tab.locator('.settings button', { hasText: T.update }).last().click();
    const text = await toast(tab, T.badUrl);
    assert.doesNotMatch(text, T.internet);
    await shot(tab, `updates-${lang}`);
    await noRussian(tab, lang, '.toast');
    await tab.close();
  });
}
