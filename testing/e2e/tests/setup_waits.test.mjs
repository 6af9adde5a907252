// The installer's page while a running copy of the program is asked to quit:
// the page says it waits, and the program ends by itself (exit status 0)
// before it is replaced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const setupProgram = process.env.CV_E2E_SETUP || join(root, 'build', 'setup', 'corvanta_setup');
const shots = join(root, 'build', 'e2e');
const WAITING = 'Ждём, пока Corvanta Studio закроется…';

let browser;
const running = [];

async function waitFor(probe, what, tries = 1200) {
  for (let i = 0; i < tries; i++) {
    const v = await probe();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

before(async () => {
  browser = await launchBrowser();
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
  for (const { child, home } of running) {
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
});

test('installer page: a running program is asked to quit and waited for', { skip: !existsSync(setupProgram) && 'no installer built' }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'cv-setup-wait-'));
  const config = join(home, '.config');
  const dir = join(home, '.local', 'share', 'Corvanta Studio');
  mkdirSync(config, { recursive: true });
  mkdirSync(dir, { recursive: true });
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(home, '.local', 'share'), TMPDIR: home, CV_SETUP_TEST: '',
  };
  for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'APPDATA', 'LOCALAPPDATA']) delete env[k];

  // A stand-in for the running program: asked to quit, it saves and ends
  // once the test lets it, so the page's waiting step can be seen.
  const program = join(dir, 'corvanta_studio');
  copyFileSync('/bin/bash', program);
  const asked = join(home, 'asked');
  const release = join(home, 'release');
  const saved = join(home, 'saved');
  const script = `trap 'echo > "${asked}"; while [ ! -e "${release}" ]; do sleep 0.05; done; echo index > "${saved}"; exit 0' TERM; `
    + 'while :; do sleep 5 & wait $!; done';
  const copy = spawn(program, ['-c', script], { stdio: 'ignore' });
  const ended = new Promise((resolve) => copy.on('exit', (code, signal) => resolve({ code, signal })));

  const child = spawn(setupProgram, [], { env, stdio: 'ignore' });
  running.push({ child, home });
  const infoFile = join(config, 'com.dravell.corvantastudio.setup', 'webview.json');
  const info = await waitFor(() => {
    try {
      return JSON.parse(readFileSync(infoFile, 'utf8'));
    } catch {
      return null;
    }
  }, 'the installer page server');
  const tab = await browser.context.newPage();
  await tab.setViewportSize({ width: 760, height: 460 });
  await tab.goto(`http://127.0.0.1:${info.port}/index.html?s=${info.secret}`);
  await tab.locator('#btnInstall.on').waitFor({ timeout: 60_000 });
  await tab.click('#btnInstall');

  await waitFor(() => existsSync(asked), 'the program to be asked to quit');
  await tab.locator('#subtitle', { hasText: WAITING }).waitFor({ timeout: 60_000 });
  await tab.screenshot({ path: join(shots, 'setup_waiting.png') });

  writeFileSync(release, '');
  assert.deepEqual(await ended, { code: 0, signal: null });
  assert.equal(readFileSync(saved, 'utf8'), 'index\n');
  await waitFor(async () => (await tab.locator('#title').textContent()) === 'Готово', 'the done step');
  assert.notEqual(readFileSync(program).length, readFileSync('/bin/bash').length, 'the program was replaced');
  await tab.close();
});
