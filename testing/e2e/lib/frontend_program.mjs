// What the front-end browser tests need beyond the shared harness: the live
// program's address (which changes when a test restarts the program), pages
// opened against it, and the restart itself.
import { readFileSync, writeFileSync, existsSync, openSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { appData } from './harness.mjs';
import { waitFor } from './wait.mjs';

export { animationsDone, waitFor, waitForCount, waitForText, waitForValue } from './wait.mjs';

const infoPath = process.env.CV_E2E_INFO;
const pidFile = process.env.CV_E2E_PIDFILE;

export function liveInfo() {
  return JSON.parse(readFileSync(infoPath, 'utf8'));
}

// config.json as the program last wrote it. A read that meets a write half
// done (the program's direct-write fallback) is tried again.
export function readConfig() {
  const p = join(appData, 'config.json');
  for (let i = 0; ; i++) {
    if (!existsSync(p)) return {};
    try {
      return JSON.parse(readFileSync(p, 'utf8'));
    } catch (e) {
      if (i >= 50) throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
    }
  }
}


function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function readInfo() {
  try {
    return JSON.parse(readFileSync(infoPath, 'utf8'));
  } catch {
    return null;
  }
}

// Stops the program run.sh started (or the last restart) and starts it again
// with the same environment; answers the new webview.json. `fresh` makes it
// a first start: config.json is removed while the program is down; `seed`
// is then written as the config.json that start finds (keys left out take
// their own values).
export async function restartProgram({ fresh = false, seed = null } = {}) {
  const old = Number(readFileSync(pidFile, 'utf8').trim());
  if (old && alive(old)) {
    process.kill(old, 'SIGTERM');
    await waitFor(() => !alive(old), 'the program to end');
  }
  if (fresh) rmSync(join(appData, 'config.json'), { force: true });
  if (seed) writeFileSync(join(appData, 'config.json'), JSON.stringify(seed));
  const out = openSync(process.env.CV_E2E_OUT, 'a');
  const child = spawn(process.env.CV_E2E_PROGRAM, [], { stdio: ['ignore', out, out], detached: true });
  child.unref();
  writeFileSync(pidFile, String(child.pid));
  return waitFor(() => {
    const info = readInfo();
    return info && info.pid === child.pid ? info : null;
  }, 'the restarted page server');
}

// Opens window main's page through its one-time address. `before` runs in the
// page before any of its scripts (browser storage set-up).
export async function openMain(context, info, before) {
  const tab = await context.newPage();
  await tab.addInitScript(recordNotices);
  if (before) await tab.addInitScript(before);
  await tab.goto(`http://127.0.0.1:${info.port}/index.html?s=${info.secret}`);
  await tab.waitForFunction(() => typeof window.cv?.invoke === 'function' && !document.body.classList.contains('booting'), null, { timeout: 60_000 });
  return tab;
}

// True when the running program answers `cmd` (it may not be built yet).
export async function hasCommand(tab, cmd, args = {}) {
  return tab.evaluate(
    ([c, a]) => window.cv.invoke(c, a).then(() => true, (e) => e !== `command ${c} not found`),
    [cmd, args],
  );
}

// A first start that the user leaves through "continue without an account".
// With `skipTour` the first-start tour counts as seen, so no overlay covers
// the frame. A program without the onboarding flag goes straight into the
// app as a guest.
export async function guestStart(context, { skipTour = true, before } = {}) {
  const info = await restartProgram({ fresh: true, seed: skipTour ? { ui_flags: { intro_v2_seen: true } } : null });
  const tab = await openMain(context, info, before);
  // The sign-in screen, when it comes, is up before the page leaves booting.
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  return { info, tab };
}

// Texts under `selector` that still hold a Cyrillic letter, user content and
// elements marked as not to be translated left out.
export function cyrillicLeft(tab, selector) {
  return tab.evaluate((sel) => {
    const left = [];
    const skip = (el) => !!el.closest('[data-user], [translate="no"], script, style, textarea');
    for (const root of document.querySelectorAll(sel)) {
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
      for (let n = walk.currentNode; n; n = walk.nextNode()) {
        if (n.nodeType === Node.TEXT_NODE) {
          if (/[\u0400-\u04FF]/.test(n.data) && !skip(n.parentElement)) left.push(n.data.trim());
        } else {
          for (const a of ['title', 'placeholder', 'aria-label']) {
            const v = n.getAttribute(a);
            if (v && /[\u0400-\u04FF]/.test(v) && !skip(n)) left.push(`${a}=${v}`);
          }
        }
      }
    }
    return left;
  }, selector);
}

// In the page before its scripts: every notice shown, as it comes, so a
// test finds one that came and went while the test was busy elsewhere.
function recordNotices() {
  window.cvNotices = [];
  new MutationObserver((changes) => {
    for (const c of changes) {
      for (const n of c.addedNodes) {
        if (n instanceof HTMLElement && n.classList.contains('toast')) window.cvNotices.push({ text: n.textContent, taken: false });
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// Waits for a notice whose text holds `part` and answers that text. In a
// page opened by openMain each notice shown counts once, also after it has
// gone; elsewhere the notices on screen count.
export const toast = (tab, part) => waitFor(() => tab.evaluate((p) => {
  const hit = window.cvNotices?.find((n) => !n.taken && n.text.includes(p));
  if (hit) {
    hit.taken = true;
    return hit.text;
  }
  return [...document.querySelectorAll('.toast')].map((t) => t.textContent).find((t) => t.includes(p));
}, part), `the notice "${part}"`);

// Emits a program event to the page and waits until the page has had it: a
// listener added now runs after the page's own ones for that event.
export async function emitSeen(tab, event, payload) {
  await tab.evaluate((ev) => {
    window.cvEventsSeen ??= {};
    window.cvEventsSeen[ev] = false;
    window.cv.once(ev, () => { window.cvEventsSeen[ev] = true; });
  }, event);
  await tab.evaluate(([ev, p]) => window.cv.invoke('__e2e_emit', { event: ev, payload: p }), [event, payload]);
  await waitFor(() => tab.evaluate((ev) => window.cvEventsSeen[ev], event), `the page to have the event ${event}`);
}
