// Every screen of the rail in both languages: in English no Cyrillic text is
// left on screen outside the user's own data, in Russian the rail speaks
// Russian. A screenshot of each screen in each language lands in build/e2e.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, waitFor } from '../lib/frontend_program.mjs';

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
          if (v && /[\u0400-\u04FF]/.test(v) && !skip(n) && shown(n)) left.add(`${n.className || n.tagName} @${a}: ${v}`);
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

// What a screen shows once its first answers came: sampled until two reads
// in a row agree (a slow machine only waits longer).
async function settled(tab, probe) {
  let last = null;
  for (let i = 0; i < 100; i++) {
    await new Promise((r) => setTimeout(r, 250));
    const now = JSON.stringify(await probe());
    if (now === last && i >= 4) return JSON.parse(now);
    last = now;
  }
  return JSON.parse(last);
}

async function start(lang) {
  const seed = { ui_flags: { intro_v2_seen: true } };
  if (fake) Object.assign(seed, { license_token: 'tok-editor-0001', user_email: 'editor@example.com', nickname: 'Editor' });
  const info = await restartProgram({ fresh: true, seed });
  const tab = await openMain(browser.context, info, `localStorage.setItem('app_lang', '${lang}'); localStorage.setItem('cv_people', '{"open":true}');`);
  await tab.setViewportSize({ width: 1440, height: 900 });
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  return tab;
}

const railIds = (tab) => tab.locator('.rail-btn:not(.is-hidden)').evaluateAll((els) => els.map((e) => e.dataset.section));

test('every rail screen in English shows no Russian text', async () => {
  const tab = await start('en');
  const found = {};
  for (const id of await railIds(tab)) {
    await tab.click(`.rail-btn[data-section="${id}"]`);
    await tab.locator(`#screen-${id}`).waitFor({ state: 'visible' });
    const left = await settled(tab, () => cyrillicShown(tab));
    await tab.screenshot({ path: join(shots, `${id}-en.png`) });
    if (left.length) found[id] = left;
  }
  assert.deepEqual(found, {});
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
