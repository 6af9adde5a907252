// Search as the user types over a library of 50,000 sounds: each key, typed
// through the browser's input, to the frame drawn after the screen's update
// (the first task after that frame's rendering), against a bare page doing
// the same draw: a copy of the same screen, its styles and its rows, whose
// input handler only puts in place the rows the screen drew for that text.
// Both are typed in turns, word by word. The screen's own measure of its
// handler ("snd-search") is printed beside them. Runs inside
// testing/e2e/run.sh --bench against the running program; the library is
// 50,000 empty .wav files made once into build/bench (the listing needs
// names, not sounds). CV_BENCH_SOUNDS sets the count, CV_BENCH_SHOTS a
// folder for a picture of each page at the end.
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../testing/e2e/lib/harness.mjs';
import { liveInfo, openMain, waitFor } from '../testing/e2e/lib/frontend_program.mjs';
import { rounds as benchRounds } from './rounds.mjs';

const COUNT = Number(process.env.CV_BENCH_SOUNDS || 50_000);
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

// In a page: each key's time from its first event (keydown, or beforeinput
// for a text the keyboard has no key for) to the first task after the frame
// that followed the input handlers; window.__next(n) resolves once n keys
// are timed, with the last one's time and the screen's own measure.
function instrument() {
  const times = [];
  let began = null;
  let waiter = null;
  const start = (e) => {
    if (began === null) began = e.timeStamp;
  };
  window.addEventListener('keydown', start, true);
  window.addEventListener('beforeinput', start, true);
  // On the window, bubbling: after the screen's own handler on the field.
  window.addEventListener('input', () => {
    const t0 = began;
    began = null;
    if (t0 === null) return; // a clearing set by the benchmark, not a key
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        times.push(performance.now() - t0);
        waiter?.();
      };
      ch.port2.postMessage(0);
    });
  });
  window.__next = (n) =>
    new Promise((resolve) => {
      const done = () => {
        if (times.length < n) return;
        waiter = null;
        const own = performance.getEntriesByName('snd-search', 'measure').pop();
        resolve({ frame: times[n - 1], own: own ? own.duration : null });
      };
      waiter = done;
      done();
    });
  window.__count = () => times.length;
  // An empty field, drawn, before a word is typed.
  window.__clear = () => {
    performance.clearMeasures('snd-search');
    const el = document.querySelector('#screen-sfx .snd-search');
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.focus();
    return new Promise((resolve) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve();
      ch.port2.postMessage(0);
    }));
  };
}

// What the screen drew for the text in its field: the rows in view and
// what stands around them.
function drawn() {
  const q = (s) => document.querySelector(`#screen-sfx ${s}`);
  const layer = q('.snd-layer');
  return {
    rows: layer.innerHTML,
    rowCount: layer.children.length,
    transform: layer.style.transform,
    spacer: q('.snd-spacer').style.height,
    count: q('.snd-count').textContent,
    empty: { hidden: q('.snd-empty').hidden, html: q('.snd-empty').innerHTML },
    status: { hidden: q('.snd-status').hidden, html: q('.snd-status').innerHTML },
  };
}

// The bare page's whole program: the rows drawn for each text, put in place.
function bareDraw() {
  const q = (s) => document.querySelector(`#screen-sfx ${s}`);
  const input = q('.snd-search');
  const drawnFor = new Map();
  window.__learn = (text, d) => {
    const tpl = document.createElement('template');
    tpl.innerHTML = d.rows;
    drawnFor.set(text, { ...d, tpl });
  };
  input.addEventListener('input', () => {
    const d = drawnFor.get(input.value);
    if (!d) return;
    q('.snd-layer').replaceChildren(d.tpl.content.cloneNode(true));
    q('.snd-layer').style.transform = d.transform;
    q('.snd-spacer').style.height = d.spacer;
    q('.snd-count').textContent = d.count;
    for (const k of ['empty', 'status']) {
      const el = q(`.snd-${k}`);
      el.hidden = d[k].hidden;
      if (el.innerHTML !== d[k].html) el.innerHTML = d[k].html;
    }
  });
}

const browser = await launchBrowser();
try {
  // The program run.sh started, its tour seen: the guest's way in.
  const tab = await openMain(browser.context, liveInfo());
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  await tab.setViewportSize({ width: 1280, height: 800 });
  const added = await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' });
  if (!added.ok) throw new Error(`add_sfx_path: ${added.error}`);
  await tab.evaluate(() => document.querySelector('.rail-btn[data-section="music"]')?.click());
  await tab.evaluate(() => document.querySelector('.rail-btn[data-section="sfx"]')?.click());
  await waitFor(() => tab.evaluate((n) => document.querySelector('#screen-sfx .snd-count')?.textContent === String(n), COUNT), 'the whole library listed', 3000);
  await tab.evaluate(instrument);

  // The bare page: the screen as it stands, styles and all, at the same
  // address (so its fonts and pictures load alike), with no program.
  const page = await tab.evaluate(() => {
    const css = [...document.styleSheets].map((sheet) => {
      try {
        return [...sheet.cssRules].map((r) => r.cssText).join('\n');
      } catch {
        return '';
      }
    }).join('\n');
    const body = document.body.cloneNode(true);
    for (const el of body.querySelectorAll('script')) el.remove();
    return `<!doctype html><html lang="${document.documentElement.lang}" class="${document.documentElement.className}"><head><meta charset="utf-8"><style>${css}</style></head>${body.outerHTML}</html>`;
  });
  const bareUrl = new URL('/bench-bare-search.html', tab.url()).href;
  const bare = await browser.context.newPage();
  await bare.setViewportSize({ width: 1280, height: 800 });
  await bare.route(bareUrl, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: page }));
  await bare.goto(bareUrl);
  await bare.evaluate(bareDraw);
  await bare.evaluate(instrument);

  // One word typed key by key into a page: each key's times.
  const typeWord = async (p, word, learnFrom) => {
    await p.bringToFront();
    await p.evaluate(() => window.__clear());
    const got = [];
    let n = await p.evaluate(() => window.__count());
    for (const ch of word) {
      await p.keyboard.type(ch);
      got.push(await p.evaluate((k) => window.__next(k), ++n));
      if (learnFrom) learnFrom.push(await p.evaluate(drawn));
    }
    return got;
  };
  const words = ['door', 'удар', 'metal knock', 'глухой шаги', 'swosh', 'ghjdthrf'];
  const rounds = benchRounds(3);
  const own = [];
  const frame = [];
  const floor = [];
  let keys = { tab: 0, bare: 0 };
  for (let r = 0; r < rounds; r++) {
    for (const w of words) {
      const seen = [];
      const ours = await typeWord(tab, w, seen);
      // The bare page is told what the screen drew for each prefix.
      for (let i = 0; i < seen.length; i++) {
        await bare.evaluate(([text, d]) => window.__learn(text, d), [[...w].slice(0, i + 1).join(''), seen[i]]);
      }
      const theirs = await typeWord(bare, w);
      for (const t of ours) {
        if (!Number.isFinite(t.own)) throw new Error('the page did not time its search');
        own.push(t.own);
        frame.push(t.frame);
      }
      for (const t of theirs) floor.push(t.frame);
      keys = { tab: keys.tab + ours.length, bare: keys.bare + theirs.length };
    }
  }
  // The bare page drew what the screen drew (its last word's rows).
  const last = await tab.evaluate(drawn);
  const bareLast = await bare.evaluate(() => document.querySelector('#screen-sfx .snd-layer').children.length);
  if (bareLast !== last.rowCount) throw new Error(`the bare page shows ${bareLast} rows, the screen ${last.rowCount}`);
  // CV_BENCH_SHOTS: a folder for both pages' last pictures, to see that
  // the bare page draws what the screen drew.
  if (process.env.CV_BENCH_SHOTS) {
    mkdirSync(process.env.CV_BENCH_SHOTS, { recursive: true });
    await tab.bringToFront();
    await tab.screenshot({ path: join(process.env.CV_BENCH_SHOTS, 'sound_search_screen.png') });
    await bare.bringToFront();
    await bare.screenshot({ path: join(process.env.CV_BENCH_SHOTS, 'sound_search_bare.png') });
  }
  const p95 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
  const line = (name, v, f, goal, what) =>
    console.log(`BENCH ${name} ${v.toFixed(2)} ms ${f.toFixed(2)} ${(v / f).toFixed(2)} ${goal} ${what}`);
  line('sound_search_key_to_frame', median(frame), median(floor), '<=1.2',
    `a bare page drawing the same rows for each key (median of ${frame.length} keys, ${COUNT} sounds, typed in turns)`);
  line('sound_search_key_to_frame_p95', p95(frame), p95(floor), '-', 'the same, 95th percentile of each');
  console.log(`BENCH sound_search_handler ${median(own).toFixed(2)} ms - - - the screen's own input handler alone ("snd-search", median)`);
  console.error(`sound search: ${keys.tab} keys, ${rounds} rounds; to the frame ${frame.map((t) => t.toFixed(1)).join(' ')}; bare ${floor.map((t) => t.toFixed(1)).join(' ')}`);
  await invokeIn(tab, 'remove_sfx_path', { path: lib, section: 'sfx' });
} finally {
  await browser.close();
}
