// The updates panel against the real program and the fake web service: a
// newer release is found and shown with its notes; a release signed by
// a stranger, or an older one, is not offered; a signed one is started
// in update mode with the program's folder and the program ends for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, waitFor, waitForText } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const fake = process.env.CV_FAKE_SERVICE;
const minisign = spawnSync('sh', ['-c', 'command -v minisign']).status === 0;
const missing = (!fake && 'the fake web service is not running') || (!minisign && 'minisign is not installed');

let browser;
let dir;
const saved = { CV_UPDATE_PUBKEY: process.env.CV_UPDATE_PUBKEY, TMPDIR: process.env.TMPDIR };

function run(cmd, args) {
  const r = spawnSync(cmd, args);
  assert.equal(r.status, 0, `${cmd}: ${r.stderr}`);
  return r.stdout;
}

// The trusted comment names the release the signature is for.
function sign(file, who, release = '1.0.40') {
  const sig = `${file}.minisig`;
  rmSync(sig, { force: true });
  run('minisign', ['-S', '-s', join(dir, `${who}.key`), '-x', sig, '-t', `version ${release}`, '-m', file]);
  return readFileSync(sig).toString('base64');
}

async function program(path, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path, reply }) });
  assert.equal(res.status, 200, await res.text());
}

// The manifest offers 1.0.40 with the given installer file and signature.
async function offer(file, signature) {
  await program('updates/setup-1.0.40', { status: 200, body_file: file, content_type: 'application/octet-stream' });
  await program('updates/studio_linux.json', {
    status: 200,
    content_type: 'application/json',
    body: JSON.stringify({ version: '1.0.40', notes: 'Быстрый поиск звуков', url: `${fake}/updates/setup-1.0.40`, signature }),
  });
}

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-updates-'));
  for (const who of ['ours', 'stranger'])
    run('minisign', ['-G', '-W', '-f', '-p', join(dir, `${who}.pub`), '-s', join(dir, `${who}.key`)]);
  // The program trusts our test key and keeps its downloads in the scratch folder.
  process.env.CV_UPDATE_PUBKEY = readFileSync(join(dir, 'ours.pub')).toString('base64');
  process.env.TMPDIR = join(dir, 'tmp');
  mkdirSync(process.env.TMPDIR, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const [k, v] of Object.entries(saved)) {
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  }
  if (fake) await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  // Later files find a program running with the usual environment.
  if (!missing) await restartProgram();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the updates panel shows a release, refuses a foreign installer and hands over to ours', { skip: missing }, async () => {
  // A stand-in installer: writes down its arguments, as the real one would read them.
  const ran = join(dir, 'ran.txt');
  const setup = join(dir, 'setup.sh');
  writeFileSync(setup, `#!/bin/sh\nprintf '%s\\n' "$@" > '${ran}.part' && mv '${ran}.part' '${ran}'\n`);
  chmodSync(setup, 0o755);
  await offer(setup, sign(setup, 'stranger'));

  const info = await restartProgram({ fresh: true, seed: { ui_flags: { intro_v2_seen: true } } });
  const tab = await openMain(browser.context, info, () => localStorage.setItem('cv_upd', JSON.stringify({ auto: false, last: 0 })));
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="updates"]');
  // A release that could never install is not offered: the check says so,
  // for a stranger's signature and for our own signature of an older release.
  const status = tab.locator('#updStatus');
  const check = tab.locator('.settings button', { hasText: 'Проверить' });
  await check.click();
  await waitForText(status, /не прошла проверку/, 'the check to refuse a stranger\'s release');
  assert.doesNotMatch(await status.textContent(), /1\.0\.40|интернет/);
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'updates_panel.png') });
  await offer(setup, sign(setup, 'ours', '1.0.1'));
  await check.click();
  await waitForText(status, /не прошла проверку/, 'the check to refuse an older release');
  assert.ok(!existsSync(ran), 'nothing of a refused release ran');

  await offer(setup, sign(setup, 'ours'));
  await check.click();
  await tab.locator('.settings', { hasText: 'Быстрый поиск звуков' }).waitFor({ timeout: 120_000 });
  await waitForText(status, /1\.0\.40/, 'the update line');
  await tab.locator('.settings button', { hasText: 'Обновить' }).last().click();
  await waitFor(() => existsSync(ran), 'the installer to start', 300);
  const folder = dirname(process.env.CV_E2E_PROGRAM);
  assert.deepEqual(readFileSync(ran, 'utf8').trim().split('\n'), ['--update', '--dir', folder]);
  const pid = info.pid;
  await waitFor(() => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  }, 'the program to end for the installer', 300);
  await tab.close();
});
