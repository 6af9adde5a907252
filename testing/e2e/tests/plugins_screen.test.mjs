// The plug-ins screen against the real program and the fake web service:
// the account's plug-in is listed, installed from its archive into
// DaVinci's templates folder, switched off and on again; the shop's feed
// is listed beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../lib/harness.mjs';
import { openMain, restartProgram, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const fake = process.env.CV_FAKE_SERVICE;
const missing = !fake && 'the fake web service is not running';
const templates = join(process.env.HOME, '.local', 'share', 'DaVinciResolve', 'Fusion', 'Templates');

let browser;
let dir;

async function program(path, reply) {
  const res = await fetch(`${fake}/__fake/program`, { method: 'POST', body: JSON.stringify({ path, reply }) });
  assert.equal(res.status, 200, await res.text());
}

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), 'cv-plugins-'));
  const zip = join(dir, 'glow.zip');
  const made = spawnSync('python3', ['-c', [
    'import sys, zipfile',
    'z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)',
    'z.writestr("Glow Pack/Glow E2E.drfx", b"drfx bytes " * 100)',
    'z.writestr("Glow Pack/readme.txt", b"read me")',
    'z.close()'].join('\n'), zip]);
  assert.equal(made.status, 0, String(made.stderr));
  await program('plugins/glow.zip', { status: 200, body_file: zip, content_type: 'application/zip' });
  await program('api_my_plugins.php', {
    status: 200, content_type: 'application/json',
    body: JSON.stringify([{ id: 42, title: 'Glow E2E', version: '1.0', archive_url: `${fake}/plugins/glow.zip`, versions: [{ version: '1.0', archive_url: `${fake}/plugins/glow.zip`, is_latest: true }] }]),
  });
  await program('api_studio_plugins.php', {
    status: 200, content_type: 'application/json',
    body: JSON.stringify({ items: [{ id: 7, name: 'Shop Pack', owned: false, url: 'https://example.com/shop-pack' }] }),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (fake) await fetch(`${fake}/__fake/reset`, { method: 'POST' });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the plug-ins screen lists, installs and switches a plug-in', { skip: missing }, async () => {
  const info = await restartProgram({
    fresh: true,
    seed: { ui_flags: { intro_v2_seen: true }, user_email: 'editor@example.com', license_token: 'tok-editor-0001', nickname: 'Editor' },
  });
  const tab = await openMain(browser.context, info);
  if (await tab.locator('#authScreen').isVisible()) {
    await tab.click('#authGuest');
    await tab.locator('#authScreen').waitFor({ state: 'hidden' });
  }
  await tab.click('.rail-btn[data-section="plugins"]');
  const card = tab.locator('.plugin-card[data-plugin="42"]');
  await card.waitFor({ timeout: 60_000 });
  assert.equal(await card.getAttribute('data-state'), 'install');
  await tab.locator('.shop-card[data-item="7"]').waitFor();

  await card.locator('.plugin-install').click();
  await tab.locator('.plugin-card[data-plugin="42"][data-state="on"]').waitFor({ timeout: 60_000 });
  const drfx = join(templates, 'Glow E2E.drfx');
  assert.equal(readFileSync(drfx, 'utf8'), 'drfx bytes '.repeat(100));
  assert.ok(!existsSync(join(templates, 'readme.txt')));

  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'plugins_screen.png') });

  await tab.locator('.plugin-card[data-plugin="42"] .plugin-toggle').uncheck();
  await tab.locator('.plugin-card[data-plugin="42"][data-state="off"]').waitFor();
  await waitFor(() => !existsSync(drfx), 'the bundle to leave the templates folder');
  await tab.locator('.plugin-card[data-plugin="42"] .plugin-toggle').check();
  await tab.locator('.plugin-card[data-plugin="42"][data-state="on"]').waitFor();
  assert.ok(existsSync(drfx));

  // The state survives a restart.
  const again = await openMain(browser.context, await restartProgram());
  const stored = await again.evaluate(() => window.cv.invoke('get_installed_plugins'));
  assert.deepEqual(stored['42'], { version: '1.0', enabled: true, drfx_files: ['Glow E2E.drfx'] });
  await again.close();
  await tab.close();
});
