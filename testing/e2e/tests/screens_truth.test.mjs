// Screens that tell the truth, against the real program (and the fake web
// service where one is needed): the page's own path chooser where no native
// one exists, waits that end in words, plain texts for replies that did not
// decode, states that agree with the facts, feedback for actions, notices
// that belong to their screen. Each state is photographed into build/e2e.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, toast, waitFor, waitForValue } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e', 'truth');
const fake = process.env.CV_FAKE_SERVICE;
const noFake = !fake && 'the fake web service is not running';
const answers = process.env.CV_DIALOG_ANSWERS;

let browser;
let dir;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-truth-'));
});
after(async () => {
  await browser?.close();
  if (fake) await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function program(path, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path, reply }) });
  assert.equal(res.status, 200, await res.text());
}

const signedIn = { ui_flags: { intro_v2_seen: true }, user_email: 'editor@example.com', license_token: 'tok-editor-0001', nickname: 'Editor' };

async function start({ seed = { ui_flags: { intro_v2_seen: true } }, before: init } = {}) {
  const info = await restartProgram({ fresh: true, seed });
  const tab = await openMain(browser.context, info, init);
  await tab.setViewportSize({ width: 1440, height: 900 });
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  return tab;
}

const shot = (tab, name) => tab.screenshot({ path: join(shots, `${name}.png`) });

test('without a native chooser the page asks for the folder itself and the program checks it', async () => {
  const tab = await start();
  const folder = join(dir, 'exports');
  mkdirSync(folder, { recursive: true });
  const file = join(dir, 'notes.txt');
  writeFileSync(file, 'x');
  // "?" plays a machine without a native chooser for the next dialog.
  writeFileSync(answers, '?\n');
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="storage"]');
  await tab.locator('.settings .path-row button').first().click();
  const ask = tab.locator('.path-dialog');
  await ask.waitFor();
  // The field starts from the folder the setting holds, or the home folder.
  assert.match(await ask.locator('.path-input').inputValue(), /^\//);
  for (const [typed, said] of [[join(dir, 'nothing'), 'Такого пути нет'], [file, 'Это файл, а нужна папка'], ['  ', 'Впишите путь']]) {
    await ask.locator('.path-input').fill(typed);
    await ask.locator('button[type="submit"]').click();
    await ask.locator('.path-error', { hasText: said }).waitFor();
  }
  await shot(tab, 'path-dialog');
  await ask.locator('.path-input').fill(folder);
  await ask.locator('button[type="submit"]').click();
  await ask.waitFor({ state: 'detached' });
  await waitFor(async () => (await tab.locator('.settings .path-row input').first().inputValue()) === folder, 'the chosen folder in the field');
  await tab.close();
});

test('the games screen says the service failed, and tries again', { skip: noFake }, async () => {
  await program('api_studio_people.php', { status: 503, body: 'down' });
  const tab = await start({ seed: signedIn });
  await tab.click('.rail-btn[data-section="games"]');
  const lead = tab.locator('.pgs-lead');
  // An error page is the service's failure, not a lost connection.
  await tab.locator('.pgs-lead-failed', { hasText: 'Сервис сейчас не справился' }).waitFor({ timeout: 60_000 });
  await shot(tab, 'games-failed');
  await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  await tab.locator('.pgs-retry').click();
  await waitFor(async () => /Две короткие игры/.test(await lead.textContent()), 'the day board');
  await tab.close();
});

test('an empty or failed emoji catalogue says so with a retry', { skip: noFake }, async () => {
  await program('api_studio_emoji.php', { status: 500, body: 'oops' });
  // An earlier screen's catalogue would stand in for the failed one.
  rmSync(join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'emoji', 'packs', '_catalog.json'), { force: true });
  const tab = await start();
  await tab.click('.rail-btn[data-section="emoji"]');
  const note = tab.locator('.emoji-catalog-note');
  await note.waitFor({ timeout: 60_000 });
  assert.match(await note.textContent(), /Каталог эмодзи не загрузился/);
  await shot(tab, 'emoji-failed');
  await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  await note.locator('button').click();
  await note.waitFor({ state: 'hidden' });
  await tab.locator('.emoji-place[data-place="CvDemo"]').waitFor();
  await tab.close();
});

test('a reply that does not decode reads as a plain sentence', { skip: noFake }, async () => {
  await program('api_my_plugins.php', { status: 200, content_type: 'application/json', body: '{"plugins":{"a":1}}' });
  const tab = await start({ seed: signedIn });
  await tab.click('.rail-btn[data-section="plugins"]');
  const line = tab.locator('.plugin-error');
  await line.waitFor({ timeout: 60_000 });
  const text = await line.textContent();
  assert.match(text, /Сервис ответил что-то неожиданное — попробуйте позже/);
  assert.doesNotMatch(text, /decoding|invalid type|expected/);
  await shot(tab, 'plugins-bad-reply');
  await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  await tab.close();
});

test('an update check the server answered is no lost connection; modules show used and free space', { skip: noFake }, async () => {
  await program('updates/studio_linux.json', { status: 404, body: 'no' });
  const tab = await start({ before: () => localStorage.setItem('cv_upd', JSON.stringify({ auto: false, last: 0 })) });
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="updates"]');
  await tab.locator('.settings button', { hasText: 'Проверить' }).click();
  await waitFor(async () => /ответил, но списка версий/.test(await tab.locator('#updStatus').textContent()), 'the answered-but-empty line');
  assert.doesNotMatch(await tab.locator('#updStatus').textContent(), /нет связи/);
  await shot(tab, 'updates-no-list');
  await tab.click('.set-link[data-id="modules"]');
  const space = tab.locator('.settings .mod-space');
  await waitFor(async () => /Свободно на диске/.test((await space.textContent().catch(() => '')) ?? ''), 'the free space');
  assert.doesNotMatch(await space.textContent(), /^Свободно \d/);
  await shot(tab, 'modules-space');
  await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  await tab.close();
});

test('silent actions answer: the music pick asks for words, a sent message says so', { skip: noFake }, async () => {
  const tab = await start({ seed: signedIn, before: () => localStorage.setItem('cv_people', '{"open":true}') });
  await tab.click('.rail-btn[data-section="music"]');
  const pick = tab.locator('#screen-music .snd-pick');
  if (await pick.count()) {
    await pick.click();
    await toast(tab, 'Опишите музыку в поле поиска');
  }
  const input = tab.locator('.ppl-say-input');
  await input.waitFor({ timeout: 60_000 });
  await input.fill('Привет всем');
  await input.press('Enter');
  await tab.locator('.ppl-say-line', { hasText: 'Отправлено' }).waitFor({ timeout: 60_000 });
  await waitForValue(() => input.inputValue(), '', 'the field emptied after sending');
  await shot(tab, 'people-sent');
  await tab.close();
});

test('a notice of a known state offers no report and leaves with its screen', async () => {
  const tab = await start();
  await tab.click('.rail-btn[data-section="cutout"]');
  const save = tab.locator('.cutout-screen [data-act="save"]');
  await save.waitFor();
  // A disabled main button does not keep the accent colour.
  assert.equal(await save.isDisabled(), true);
  const [bg, accent] = await save.evaluate((b) => {
    const probe = document.createElement('i');
    probe.style.color = 'var(--acc)';
    document.body.append(probe);
    const a = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(b).backgroundColor, a];
  });
  assert.notEqual(bg, accent);
  await shot(tab, 'cutout-disabled-save');

  // A file that is no picture: the notice says so, and offers no report.
  const file = join(dir, 'notes.txt');
  writeFileSync(file, 'x');
  writeFileSync(answers, `${file}\n`);
  await tab.locator('.cutout-screen [data-act="open"]').click();
  const notice = tab.locator('.toast').last();
  await notice.waitFor({ timeout: 60_000 });
  const text = await notice.locator('.toast-text').textContent();
  assert.equal(await notice.locator('.toast-act', { hasText: 'Сообщить' }).count(), 0, text);
  await tab.click('.rail-btn[data-section="fonts"]');
  await waitFor(async () => !(await tab.locator('.toast:not(.leaving) .toast-text').allTextContents()).includes(text), 'the notice to leave with its screen');
  await tab.close();
});
