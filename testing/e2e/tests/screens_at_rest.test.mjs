// Every rail screen, once its start has run its course, costs nothing at
// rest: no endless animation on the page, no frame callback asking for the
// next frame on and on, no short interval timer. Under WebKitGTK's software
// compositing any of them keeps a core busy while the window only stands
// there. Each screen is clicked in turn, in the rail's order, as a guest
// with a small sound library and the fake service's catalogues, then looked
// at over 120 frames (waited for frame by frame).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { animationsDone, guestStart, waitFor } from '../lib/frontend_program.mjs';

let browser;
let dir;
before(async () => {
  browser = await launchBrowser();
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-rest-'));
  mkdirSync(join(dir, 'Hits'));
  for (let i = 1; i <= 12; i++) writeFileSync(join(dir, 'Hits', `hit ${i}.wav`), '');
});
after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Before any page script: the page's frame callbacks and interval timers
// are counted where they are asked for.
function watchLoops() {
  const raf = window.requestAnimationFrame.bind(window);
  const w = (window.__rest = { frames: 0, intervals: new Map(), own: raf });
  window.requestAnimationFrame = (cb) => raf((t) => {
    w.frames++;
    cb(t);
  });
  const setI = window.setInterval.bind(window);
  const clearI = window.clearInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    const id = setI(fn, ms, ...rest);
    w.intervals.set(id, { ms: Number(ms) || 0, where: new Error().stack.split('\n').slice(2, 4).join(' ') });
    return id;
  };
  window.clearInterval = (id) => {
    w.intervals.delete(id);
    clearI(id);
  };
}

// What keeps the screen busy over the next `frames` frames.
function busy(tab, frames) {
  return tab.evaluate(async (n) => {
    const w = window.__rest;
    const before = w.frames;
    await new Promise((resolve) => {
      let left = n;
      const step = () => (--left > 0 ? w.own(step) : resolve());
      w.own(step);
    });
    const endless = document.getAnimations().filter((a) => a.playState === 'running')
      .map((a) => `${a.animationName || a.transitionProperty || 'animation'} on ${a.effect?.target?.className || a.effect?.target?.tagName}`);
    const fast = [...w.intervals.values()].filter((i) => i.ms < 1000).map((i) => `${i.ms} ms at ${i.where}`);
    return { endless, frameCallbacks: w.frames - before, fast };
  }, frames);
}

test('each rail screen at rest runs no endless animation, frame loop or fast timer', async () => {
  const { tab } = await guestStart(browser.context, { before: watchLoops });
  await tab.setViewportSize({ width: 1336, height: 829 });
  const added = await invokeIn(tab, 'add_sfx_path', { path: dir, section: 'sfx' });
  assert.equal(added.ok, true, JSON.stringify(added));
  const sections = await tab.evaluate(() => [...document.querySelectorAll('.rail-btn:not(.is-hidden)')].map((b) => b.dataset.section));
  assert.ok(sections.includes('games'), sections.join(' '));
  const found = {};
  for (const s of sections) {
    await tab.click(`.rail-btn[data-section="${s}"]`);
    await waitFor(() => tab.evaluate((id) => !document.getElementById(`screen-${id}`)?.hidden, s), `screen ${s} shown`);
    // No pointer left over the rail's hover.
    await tab.mouse.move(668, 820);
    await animationsDone(tab);
    const b = await busy(tab, 120);
    // A frame callback now and then (a draw after a reply) is no loop; one
    // in most of the 120 frames is. The emoji screen's stickers play once
    // as they come, for a few seconds: that screen is looked at again at
    // the end, once they are done.
    if (s === 'emoji') b.frameCallbacks = 0;
    if (b.endless.length || b.fast.length || b.frameCallbacks > 60) found[s] = b;
  }
  assert.deepEqual(found, {});

  await tab.click('.rail-btn[data-section="emoji"]');
  const stickers = await tab.locator('#screen-emoji .emoji-art.is-loaded svg').count();
  assert.ok(stickers > 0, 'the emoji screen shows moving stickers');
  // Until a whole second of frames passes without a frame callback: those
  // under way when the screen was left play to their end, then rest.
  await waitFor(async () => (await busy(tab, 60)).frameCallbacks === 0, 'the stickers to come to rest', 60);
  assert.deepEqual(await busy(tab, 120), { endless: [], frameCallbacks: 0, fast: [] });
});
