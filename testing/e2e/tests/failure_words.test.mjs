// Every failure reaches the user in words, in the user's language. The fake
// service answers every route with "{}", then with an HTML error page (502),
// then cuts every connection; each rail screen and each settings panel is
// opened in Russian and in English. None may show: English words in Russian
// mode or Russian in English mode (outside the user's own names), an
// operating system's or a library's phrase, a success notice, and while the
// service answers, an "empty" or "no connection" state.
// Screenshots land in build/e2e/failure_words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { animationsDone, openMain, restartProgram, waitForValue } from '../lib/frontend_program.mjs';
import { watchCalls } from '../lib/page_calls.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e', 'failure_words');
const fake = process.env.CV_FAKE_SERVICE;
const noFake = !fake && 'the fake web service is not running';

const MODES = {
  empty: { reachable: true, reply: { status: 200, content_type: 'application/json', body: '{}' } },
  html502: { reachable: true, reply: { status: 502, content_type: 'text/html', body: '<html><body><h1>502 Bad Gateway</h1><p>nginx</p></body></html>' } },
  blank: { reachable: true, reply: { status: 200, content_type: 'application/json', body: '' } },
  cut: { reachable: false, reply: { status: 200, body: '{"ok":true}', drop: true } },
};

// Phrases of an operating system, libcurl, a parser or a runtime.
const LIBRARY = /no such file|permission denied|file name too long|not a regular file|is a directory|couldn'?t (resolve|connect)|could not resolve|connection (refused|reset)|timed out|os error|errno|parse error|syntax error|unexpected (token|end)|error decoding|invalid type|\bjson\b|undefined|\bNaN\b|\[object |exception|traceback|bad gateway|nginx|ipc:|http_\d/i;
// English words of a sentence (not a product's name or a file type).
const ENGLISH_SENTENCE = /\b(the|not|no|is|are|of|to|failed|error|could|cannot|unable|such|denied|found|invalid|please|try|again|empty)\b[^А-Яа-яЁё]*\b[a-z]{2,}\b/i;
const NO_CONNECTION = /нет связи|проверьте интернет|не в сети|офлайн|no connection|check the internet|offline/i;
const EMPTY_STATE = /пока пуст|ничего нет|is empty( yet| for now)?\b|nothing here yet/i;

let browser;
before(async () => {
  if (noFake) return;
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (fake) await fetch(`${fake}/__fake/reset`, { method: 'POST' });
});

async function everyRoute(reply) {
  await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path: '*', reply }) });
  assert.equal(res.status, 200, await res.text());
}

// The visible texts (and titles, placeholders, labels) of the page, the
// user's own data left out, and the notices shown.
function shownTexts(tab) {
  return tab.evaluate(() => {
    const out = [];
    const skip = (el) => !!el.closest('[data-user], [translate="no"], script, style, textarea, option, code, .path-input');
    const shown = (el) => (el.checkVisibility ? el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) : !!el.getClientRects().length);
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) {
        const el = n.parentElement;
        const t = n.data.trim();
        if (t && el && !skip(el) && shown(el)) out.push({ where: el.className || el.tagName, text: t });
      } else {
        for (const a of ['title', 'placeholder', 'aria-label']) {
          const v = n.getAttribute(a);
          if (a === 'title' && n.hasAttribute('data-user-title')) continue;
          if (v && !skip(n) && shown(n)) out.push({ where: `${n.className || n.tagName} @${a}`, text: v });
        }
      }
    }
    const toasts = [...document.querySelectorAll('#toasts .toast')].map((t) => ({ kind: t.className, text: t.textContent ?? '' }));
    return { texts: out, toasts };
  });
}

function faults(seen, lang, mode) {
  const found = [];
  for (const { where, text } of seen.texts) {
    const cyr = /[\u0400-\u04FF]/.test(text);
    if (lang === 'en' && cyr) found.push(`Russian in English: ${where}: ${text}`);
    if (lang === 'ru' && !cyr && ENGLISH_SENTENCE.test(text)) found.push(`English in Russian: ${where}: ${text}`);
    if (LIBRARY.test(text)) found.push(`library phrase: ${where}: ${text}`);
    if (mode.reachable && NO_CONNECTION.test(text)) found.push(`"no connection" while the service answers: ${where}: ${text}`);
    if (mode.reachable && EMPTY_STATE.test(text)) found.push(`"empty" while the service answers: ${where}: ${text}`);
  }
  for (const t of seen.toasts) if (/toast-success/.test(t.kind)) found.push(`success notice: ${t.text}`);
  return found;
}

async function settled(tab) {
  await waitForValue(() => tab.evaluate(() => window.cvOpenCalls()), [], 'every command of the page answered');
  await animationsDone(tab);
}

async function start(lang) {
  const seed = { ui_flags: { intro_v2_seen: true }, user_email: 'editor@example.com', license_token: 'tok-editor-0001', nickname: 'Editor' };
  const info = await restartProgram({ fresh: true, seed });
  const tab = await openMain(browser.context, info, `localStorage.setItem('app_lang', '${lang}'); localStorage.setItem('cv_people', '{"open":true}'); (${watchCalls})();`);
  await tab.setViewportSize({ width: 1440, height: 900 });
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  return tab;
}

for (const [name, mode] of Object.entries(MODES)) {
  for (const lang of ['ru', 'en']) {
    test(`every screen and settings panel says its failures in words: ${name}, ${lang}`, { skip: noFake, timeout: 900_000 }, async () => {
      await everyRoute(mode.reply);
      const tab = await start(lang);
      const found = {};
      const look = async (what) => {
        await settled(tab);
        await tab.screenshot({ path: join(shots, `${name}-${lang}-${what}.png`) });
        const f = faults(await shownTexts(tab), lang, mode);
        if (f.length) found[what] = f;
      };
      // The community column says why its feed did not come, not a bare count.
      const fault = tab.locator('#peopleColumn .ppl-fault');
      await fault.waitFor({ state: 'visible', timeout: 60_000 });
      const said = (await fault.textContent()) ?? '';
      assert.ok(said.length > 5, said);
      const rail = await tab.locator('.rail-btn:not(.is-hidden)').evaluateAll((els) => els.map((e) => e.dataset.section));
      assert.ok(rail.length > 5, rail.join());
      for (const id of rail) {
        await tab.click(`.rail-btn[data-section="${id}"]`);
        await tab.locator(`#screen-${id}`).waitFor({ state: 'visible' });
        await look(id);
        // A failure's words take the width of the screen, not one grid cell.
        const narrow = await tab.locator(`#screen-${id} .plugin-error`).evaluateAll((els) =>
          els.filter((e) => e.getClientRects().length && e.getBoundingClientRect().width < 300).map((e) => e.textContent));
        if (narrow.length) (found[id] ??= []).push(...narrow.map((t) => `squeezed: ${t}`));
      }
      await tab.click(`.rail-tool[aria-label="${lang === 'en' ? 'Settings' : 'Настройки'}"]`);
      const panels = await tab.locator('.set-link:not([hidden])').evaluateAll((els) => els.map((e) => e.dataset.id));
      assert.ok(panels.includes('general'), panels.join());
      for (const id of panels) {
        await tab.click(`.set-link[data-id="${id}"]`);
        await look(`settings-${id}`);
      }
      await tab.close();
      assert.deepEqual(found, {});
    });
  }
}
