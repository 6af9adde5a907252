// Search as the user types over a library of 50,000 sounds: each
// keystroke's filtering and first rows drawn, as the sound screen times
// itself ("snd-search" measures around its input handler), against one
// frame at 60 Hz. Runs inside testing/e2e/run.sh --bench against the
// running program; the library is 50,000 empty .wav files made once into
// build/bench (the listing needs names, not sounds).
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../testing/e2e/lib/harness.mjs';
import { guestStart, waitFor } from '../testing/e2e/lib/frontend_program.mjs';
import { rounds as benchRounds } from './rounds.mjs';

const COUNT = Number(process.env.CV_BENCH_SOUNDS || 50_000);
const FRAME_MS = 16;
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const NOUNS = ['door', 'knock', 'whoosh', 'impact', 'boom', 'rain', 'thunder', 'glass', 'step', 'wind', 'click', 'swoosh',
  'riser', 'hit', 'crash', 'бас', 'удар', 'шаги', 'дверь', 'гром', 'дождь', 'ветер', 'свист', 'щелчок', 'взрыв'];
const ADJS = ['big', 'soft', 'metal', 'wood', 'fast', 'slow', 'deep', 'short', 'long', 'dark', 'глухой', 'звонкий', 'тихий', 'резкий'];
const SUBS = ['Foley', 'Impacts', 'Transitions', 'Weather', 'UI', 'Ambience', 'Шумы', 'Удары'];

function makeLibrary(dir) {
  const stamp = join(dir, `.made-${COUNT}`);
  if (existsSync(stamp)) return;
  let seed = 7;
  const pick = (a) => a[(seed = (seed * 1103515245 + 12345) & 0x7fffffff) % a.length];
  for (let i = 0; i < COUNT; i++) {
    const sub = join(dir, pick(SUBS), `pack ${i % 40}`);
    if (i < 8 * 40) mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `${pick(ADJS)} ${pick(NOUNS)} ${pick(NOUNS)} ${i}.wav`), '');
  }
  writeFileSync(stamp, '');
}

// Made once and kept beside the other benchmarks' trees.
const lib = join(dirname(fileURLToPath(import.meta.url)), '..', 'build', 'bench', 'search_sounds');
mkdirSync(lib, { recursive: true });
for (const s of SUBS) for (let p = 0; p < 40; p++) mkdirSync(join(lib, s, `pack ${p}`), { recursive: true });
makeLibrary(lib);

const browser = await launchBrowser();
try {
  const { tab } = await guestStart(browser.context);
  await tab.setViewportSize({ width: 1280, height: 800 });
  const added = await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' });
  if (!added.ok) throw new Error(`add_sfx_path: ${added.error}`);
  await tab.evaluate(() => document.querySelector('.rail-btn[data-section="music"]')?.click());
  await tab.evaluate(() => document.querySelector('.rail-btn[data-section="sfx"]')?.click());
  await waitFor(() => tab.evaluate((n) => document.querySelector('#screen-sfx .snd-count')?.textContent === String(n), COUNT), 'the whole library listed', 3000);
  const search = tab.locator('#screen-sfx .snd-search');
  const words = ['door', 'удар', 'metal knock', 'глухой шаги', 'swosh', 'ghjdthrf'];
  const rounds = benchRounds(3);
  const each = [];
  const toFrame = [];
  for (let r = 0; r < rounds; r++) {
    for (const w of words) {
      await search.evaluate((el) => { el.value = ''; el.dispatchEvent(new Event('input', { bubbles: true })); });
      for (let i = 1; i <= w.length; i++) {
        // One key: the page's own measure of its handler, and the time to the
        // frame after it as the page sees it.
        const t = await tab.evaluate(async (text) => {
          performance.clearMeasures('snd-search');
          const input = document.querySelector('#screen-sfx .snd-search');
          const t0 = performance.now();
          input.value = text;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await new Promise((r) => requestAnimationFrame(() => r()));
          const m = performance.getEntriesByName('snd-search', 'measure').pop();
          const rows = document.querySelectorAll('#screen-sfx .snd-row').length;
          return { own: m ? m.duration : NaN, frame: performance.now() - t0, rows };
        }, w.slice(0, i));
        if (!Number.isFinite(t.own)) throw new Error('the page did not time its search');
        each.push(t.own);
        toFrame.push(t.frame);
      }
    }
  }
  const p95 = [...each].sort((a, b) => a - b)[Math.floor(each.length * 0.95)];
  console.log(`BENCH sound_search_keystroke ${median(each).toFixed(2)} ms ${FRAME_MS} ${(median(each) / FRAME_MS).toFixed(2)} <1 one frame at 60 Hz (median of ${each.length} keys, ${COUNT} sounds)`);
  console.log(`BENCH sound_search_keystroke_p95 ${p95.toFixed(2)} ms ${FRAME_MS} ${(p95 / FRAME_MS).toFixed(2)} <1 one frame at 60 Hz (95th percentile)`);
  console.log(`BENCH sound_search_to_frame ${median(toFrame).toFixed(2)} ms - - - key to the next animation frame, as the page sees it`);
  await invokeIn(tab, 'remove_sfx_path', { path: lib, section: 'sfx' });
} finally {
  await browser.close();
}
