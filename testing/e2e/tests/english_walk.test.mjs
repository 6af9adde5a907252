// Every screen of the rail in both languages: in English no Cyrillic text is
// left on screen outside the user's own data, in Russian the rail speaks
// Russian. A screenshot of each screen in each language lands in build/e2e.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { animationsDone, openMain, restartProgram, waitFor, waitForValue } from '../lib/frontend_program.mjs';
import { watchCalls } from '../lib/page_calls.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e', 'walk');
const fake = process.env.CV_FAKE_SERVICE;

let browser;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
});

// Visible texts and attributes that hold a Cyrillic letter, the user's own
// data (marked data-user or translate="no") left out.
function cyrillicShown(tab) {
  return tab.evaluate(() => {
    const left = new Set();
    const skip = (el) => !!el.closest('[data-user], [translate="no"], script, style, textarea, option');
    // A text box's placeholder is ours even though its text is the user's.
    const skipAttr = (el) => !!el.closest('[data-user], [translate="no"], script, style, option');
    const shown = (el) => el.checkVisibility ? el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) : !!el.getClientRects().length;
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) {
        const el = n.parentElement;
        if (el && /[\u0400-\u04FF]/.test(n.data) && !skip(el) && shown(el)) left.add(`${el.className || el.tagName}: ${n.data.trim()}`);
      } else {
        for (const a of ['title', 'placeholder', 'aria-label']) {
          const v = n.getAttribute(a);
          if (a === 'title' && n.hasAttribute('data-user-title')) continue;
          if (v && /[\u0400-\u04FF]/.test(v) && !skipAttr(n) && shown(n)) left.add(`${n.className || n.tagName} @${a}: ${v}`);
        }
      }
    }
    // A select shows its chosen option.
    for (const s of document.querySelectorAll('select')) {
      const t = s.selectedOptions[0]?.textContent ?? '';
      if (/[\u0400-\u04FF]/.test(t) && !skip(s) && shown(s)) left.add(`select: ${t.trim()}`);
    }
    return [...left];
  });
}

// What a screen shows once every command it sent is answered and handled
// and its animations have run their course.
async function settled(tab, probe) {
  await waitForValue(() => tab.evaluate(() => window.cvOpenCalls()), [], 'every command of the page answered');
  await animationsDone(tab);
  return probe();
}

async function start(lang, info = null) {
  const seed = { ui_flags: { intro_v2_seen: true } };
  if (fake) Object.assign(seed, { license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' });
  info ??= await restartProgram({ fresh: true, seed });
  const tab = await openMain(
    browser.context,
    info,
    `localStorage.setItem('app_lang', '${lang}'); localStorage.setItem('cv_people', '{"open":true}'); (${watchCalls})();`,
  );
  tab.info = info;
  await tab.setViewportSize({ width: 1440, height: 900 });
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  return tab;
}

const railIds = (tab) => tab.locator('.rail-btn:not(.is-hidden)').evaluateAll((els) => els.map((e) => e.dataset.section));

// Opens each screen in English and gives the Russian left on each.
async function walkEnglish(tab, ids) {
  const found = {};
  for (const id of ids) {
    await tab.click(`.rail-btn[data-section="${id}"]`);
    await tab.locator(`#screen-${id}`).waitFor({ state: 'visible' });
    const left = await settled(tab, () => cyrillicShown(tab));
    await tab.screenshot({ path: join(shots, `${id}-en.png`) });
    if (left.length) found[id] = left;
  }
  return found;
}

test('every rail screen in English shows no Russian text', async () => {
  const tab = await start('en');
  assert.deepEqual(await walkEnglish(tab, await railIds(tab)), {});
  await tab.close();
});

// The screens the build keeps off the rail, reached by taking the hiding
// class off their buttons.
test('every hidden screen in English shows no Russian text', async () => {
  const tab = await start('en');
  const hidden = await tab.locator('.rail-btn.is-hidden').evaluateAll((els) => els.map((e) => e.dataset.section));
  assert.ok(hidden.includes('presets'), hidden.join());
  await tab.evaluate(() => document.querySelectorAll('.rail-btn.is-hidden').forEach((b) => b.classList.remove('is-hidden')));
  assert.deepEqual(await walkEnglish(tab, hidden), {});
  await tab.close();
});

test('in Russian the rail names every screen in Russian', async () => {
  const tab = await start('ru');
  const labels = await tab.locator('.rail-btn:not(.is-hidden) .rail-label').allTextContents();
  for (const l of labels) assert.match(l, /[\u0400-\u04FF]/, `a rail name not in Russian: ${l}`);
  assert.ok(!labels.some((l) => /Sound FX|Music|Footage/.test(l)), labels.join(', '));
  for (const id of await railIds(tab)) {
    await tab.click(`.rail-btn[data-section="${id}"]`);
    await tab.locator(`#screen-${id}`).waitFor({ state: 'visible' });
    await settled(tab, () => tab.locator(`#screen-${id}`).innerText());
    await tab.screenshot({ path: join(shots, `${id}-ru.png`) });
  }
  // Switched to English, the same names come out of the dictionary.
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="general"]');
  await tab.selectOption('#setLang', 'en');
  await waitFor(async () => (await tab.locator('.rail-btn[data-section="sfx"] .rail-label').textContent()) === 'Sounds', 'the English rail');
  const en = await tab.locator('.rail-btn:not(.is-hidden) .rail-label').allTextContents();
  assert.deepEqual(en.slice(0, 3), ['Sounds', 'Music', 'Footage']);
  await tab.close();
});

// A short silent WAV: enough for the finder to count a sound.
function wav(path) {
  const data = Buffer.alloc(800);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22);
  head.writeUInt32LE(8000, 24); head.writeUInt32LE(16000, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34);
  head.write('data', 36); head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
}

async function program(path, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path, reply }) });
  assert.equal(res.status, 200, await res.text());
}

// The dialogs, notices and error states the other browser tests make, each
// opened in English: none may show Russian.
test('every dialog, notice and error state in English shows no Russian text', { timeout: 600_000 }, async (t) => {
  const pack = join(process.env.HOME, 'Music', 'Walk Pack');
  // The home is shared with the files after this one: the finder there must not find this pack.
  t.after(() => rmSync(pack, { recursive: true, force: true }));
  mkdirSync(pack, { recursive: true });
  for (let i = 0; i < 12; i++) wav(join(pack, `hit ${i}.wav`));
  const found = {};
  const check = async (tab, name) => {
    const left = await settled(tab, () => cyrillicShown(tab));
    await tab.screenshot({ path: join(shots, `${name}-en.png`) });
    if (left.length) found[name] = left;
  };

  // Every settings panel.
  let tab = await start('en');
  await tab.click('.rail-tool[aria-label="Settings"]');
  const links = await tab.locator('.set-link:not([hidden])').evaluateAll((els) => els.map((e) => e.dataset.id));
  assert.ok(links.includes('sources'), links.join());
  for (const id of links) {
    await tab.click(`.set-link[data-id="${id}"]`);
    await check(tab, `settings-${id}`);
  }
  // Feedback, from the help panel.
  await tab.click('.set-link[data-id="more"]');
  await tab.click('.settings button:has-text("Write to us")');
  await tab.locator('.feedback').waitFor();
  await check(tab, 'feedback');
  await tab.close();

  // The sound finder with a folder found.
  tab = await start('en', tab.info);
  await tab.click('.rail-btn[data-section="sfx"]');
  await tab.locator('#screen-sfx button', { hasText: /Find sound/ }).first().click();
  await waitFor(async () => /Folders found: \d+/.test(await tab.locator('.fnd-count').textContent()), 'the finder to find the folder');
  await check(tab, 'sound-finder');
  await tab.close();

  // Plug-ins with the shop down.
  if (fake) {
    await program('api_studio_plugins.php', { status: 503, body: 'down' });
    tab = await start('en', tab.info);
    await tab.click('.rail-btn[data-section="plugins"]');
    await tab.locator('.plugin-error').waitFor({ timeout: 60_000 });
    await check(tab, 'plugins-offline');
    await fetch(`${fake}/__fake/reset`, { method: 'POST' });
    await tab.close();
  }

  // The footage viewer of one clip.
  if (existsSync('/usr/bin/ffmpeg')) {
    const lib = join(process.env.CV_E2E_SCRATCH || process.env.HOME, 'walk-footage');
    mkdirSync(lib, { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc=size=320x180:rate=25:duration=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(lib, 'Sunset.mp4')]);
    tab = await start('en', tab.info);
    const added = await tab.evaluate((path) => window.cv.invoke('footage_add_source', { path }), lib);
    assert.ok(added.sources.some((s) => s.path === lib), JSON.stringify(added));
    await tab.click('.rail-btn[data-section="footage"]');
    const clip = tab.locator('.ft-tile', { has: tab.locator('.ft-name', { hasText: 'Sunset' }) });
    await clip.waitFor({ timeout: 120_000 });
    await clip.click();
    await waitFor(async () => /\d+ (KB|MB)$/.test((await tab.locator('.ftv-facts').textContent()) ?? ''), 'the viewer facts');
    await check(tab, 'footage-viewer');
    // The program is shared with other files' tests: their libraries hold only their own clips.
    const gone = await tab.evaluate((path) => window.cv.invoke('footage_remove_source', { path }), lib);
    assert.ok(!gone.sources?.some((s) => (s.path ?? s) === lib), JSON.stringify(gone));
    await tab.close();
  }
  assert.deepEqual(found, {});
});

test('in Russian the folders card names the section in Russian', async () => {
  const tab = await start('ru');
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="sources"]');
  const title = tab.locator('.settings .card h3').first();
  await waitFor(async () => /^Папки · /.test((await title.textContent()) ?? ''), 'the folders card');
  assert.match(await title.textContent(), /^Папки · (Звуки|Музыка)$/);
  await tab.screenshot({ path: join(shots, 'settings-sources-ru.png') });
  await tab.close();
});
