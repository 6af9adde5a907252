// Shared set-up of the browser tests: the running program's address and
// secret (from webview.json), and a fresh headless Chromium.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';

export const info = JSON.parse(readFileSync(process.env.CV_E2E_INFO, 'utf8'));
export const appData = process.env.CV_E2E_APPDATA;
export const scratch = process.env.CV_E2E_SCRATCH;
export const dist = process.env.CV_E2E_DIST;
export const origin = `http://127.0.0.1:${info.port}`;

export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// One browser profile per test file, removed at the end. `scrollbars`
// keeps the scroll bars that headless Chromium hides by default, for tests
// of layouts that must not move when one appears.
export async function launchBrowser({ scrollbars = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'cv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
  });
  // Waits for an element or a navigation end at the event; on a loaded
  // machine that may take far longer than Playwright's 30 s default.
  context.setDefaultTimeout(120_000);
  context.setDefaultNavigationTimeout(120_000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a page through its one-time address and waits for the page module.
export async function openPage(context, page) {
  const tab = await context.newPage();
  await tab.goto(`${origin}/${page}?s=${info.secret}`);
  await tab.waitForFunction(() => typeof window.cv?.invoke === 'function', null, { timeout: 60_000 });
  return tab;
}

// invoke from inside the page: resolves to {ok, value} or {ok: false, error}.
export function invokeIn(tab, cmd, args = {}) {
  return tab.evaluate(
    ([c, a]) => window.cv.invoke(c, a).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    [cmd, args],
  );
}

// A raw request from outside any browser, with the headers given.
export function rawRequest(method, path, headers = {}, body = '', port = info.port) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Repeats `step` until `done` says so; bounded by count, not by a clock.
export async function until(step, done, tries = 300) {
  for (let i = 0; i < tries; i++) {
    await step();
    if (await done()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}
