// The cloud panels of the sound sections against the real program and the
// fake web service's cloud library: the manifest sync and a slow download
// reported as they go, the sync with the account, a claim whose "ERR|"
// reason reaches the user, and the switch of the section's cloud rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { openMain, readConfig, restartProgram, waitFor, waitForText } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const fake = process.env.CV_FAKE_SERVICE;
const user = { email: 'editor@example.com', token: 'tok-editor-0001' };

let browser;

const post = (path, body = '') => fetch(`${fake}/${path}`, { method: 'POST', body });
const requests = async (path) => (await fetch(`${fake}/__fake/requests?path=${encodeURIComponent(path)}`)).json();

before(async () => {
  if (!fake) return;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

test('the Sound FX cloud panel follows the sync, a download and the account', { skip: !fake && 'no fake web service in this run' }, async () => {
  await post('__cloud/reset');
  await post('__fake/reset');
  // A 1 MB file in small steps (about four seconds), so its progress can be watched.
  const wav = Buffer.alloc(1 << 20, 'RIFF0123');
  wav.write('RIFF\0\0\0\0WAVEfmt ', 0, 'latin1');
  await post('__cloud/file?kind=sfx&name=riser_03.wav', wav);
  await post('__cloud/fault?name=riser_03.wav&mode=slow&times=0');
  // No catalogue that earlier tests' listings left: the first listing syncs.
  rmSync(join(process.env.XDG_DATA_HOME, 'Corvanta', 'Lumbrook', 'Studio', 'cloud'), { recursive: true, force: true });
  const info = await restartProgram({ fresh: true, seed: { ui_flags: { intro_v2_seen: true }, user_email: user.email, license_token: user.token } });
  const tab = await openMain(browser.context, info);
  await tab.click('.rail-btn[data-section="sfx"]');
  const panel = tab.locator('#screen-sfx .cloud-panel[data-kind="sfx"]');
  await panel.waitFor();

  // The section's own listing on opening renews the manifest; the panel hears of it.
  await waitFor(async () => /Каталог обновлён · 3 файла/.test(await panel.locator('.cloud-sync').textContent()), 'the sync line');
  const listed = await invokeIn(tab, 'get_sfx_files', { aiEnabled: false, section: 'sfx' });
  assert.ok(listed.ok, listed.error);
  assert.equal(listed.value.filter((r) => r.cloud).length, 3);
  // Within the window further listings ask nothing. (The music catalogue is
  // asked for on its own: in a fresh home the people column's posts do.)
  await invokeIn(tab, 'get_sfx_files', { aiEnabled: false, section: 'sfx' });
  const sfxAsks = (await requests('api_lumbrook_lib.php')).filter((r) => r.query === 'kind=sfx');
  assert.equal(sfxAsks.length, 1);

  // A download as it goes, then done.
  const download = invokeIn(tab, 'cloud_lib_download', { file: 'riser_03.wav', kind: 'sfx' });
  const row = panel.locator('.cloud-dl[data-file="riser_03.wav"]');
  await waitFor(async () => /\d+% · /.test((await row.locator('.cloud-dl-status').textContent().catch(() => '')) ?? ''), 'a download in progress');
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'sound_cloud_progress.png') });
  const done = await download;
  assert.ok(done.ok, done.error);
  assert.ok(existsSync(done.value));
  assert.ok(existsSync(join(dirname(done.value), 'named', 'Riser.wav')));
  await waitFor(async () => /Готово/.test(await row.locator('.cloud-dl-status').textContent()), 'the finished row');

  // Statistics and collections with the account. A start signed in sends
  // the statistics by itself 5 s later: that one first, so the count below
  // is the button's alone.
  await waitFor(async () => (await requests('api_sync_sfx.php')).length >= 1, 'the sync 5 s after the start');
  await panel.locator('.cloud-account-btn').click();
  // Both steps ended (the collections step runs after the statistics one).
  await waitFor(async () => (await panel.locator('[data-step="meta"].is-ok, [data-step="meta"].is-failed').count()) > 0, 'the account sync');
  await waitForText(panel.locator('[data-step="stats"]'), 'Статистика: синхронизировано', 'the statistics step');
  await waitForText(panel.locator('[data-step="meta"]'), 'Коллекции: синхронизировано', 'the collections step');
  assert.equal((await requests('api_sync_sfx.php')).length, 2, 'the start-up sync and the button\'s, each sent once');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'sound_cloud.png') });

  // A claim the service refuses: its reason, in the user's words or as sent.
  await post('__fake/program', JSON.stringify({ path: 'api_studio_claim.php', reply: { body: 'ERR|Файл уже на проверке', times: 1 } }));
  await row.locator('.cloud-claim-btn').click();
  const dialog = tab.locator('.cloud-claim-dialog');
  await dialog.locator('.btn-accent').click();
  await waitFor(async () => (await dialog.locator('.cloud-claim-out').textContent()) === 'Файл уже на проверке', 'the service reason');
  await post('__fake/program', JSON.stringify({ path: 'api_studio_claim.php', reply: { body: 'ERR|limit', times: 1 } }));
  await dialog.locator('.btn-accent').click();
  await waitFor(async () => /завтра/.test(await dialog.locator('.cloud-claim-out').textContent()), 'the limit message');
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'sound_cloud_claim.png') });
  const sent = await requests('api_studio_claim.php');
  assert.deepEqual(JSON.parse(sent[0].body), { file: 'riser_03.wav', token: user.token });
  await tab.keyboard.press('Escape');

  // The switch hides the section's cloud rows.
  await panel.locator('.cloud-head .switch input').uncheck();
  await waitFor(() => readConfig().sfx_cloud_sfx === false, 'the switch in config.json');
  const after = await invokeIn(tab, 'get_sfx_files', { aiEnabled: false, section: 'sfx' });
  assert.equal(after.value.filter((r) => r.cloud).length, 0);
  assert.equal(readConfig().sfx_cloud_lib, true);
  await tab.close();
});

test('the Music cloud panel counts its own catalogue', { skip: !fake && 'no fake web service in this run' }, async () => {
  const info = JSON.parse(readFileSync(process.env.CV_E2E_INFO, 'utf8'));
  const tab = await openMain(browser.context, info);
  await tab.click('.rail-btn[data-section="music"]');
  const panel = tab.locator('#screen-music .cloud-panel[data-kind="music"]');
  await panel.waitFor();
  const rows = await invokeIn(tab, 'cloud_music_rows', { limit: 10 });
  assert.ok(rows.ok, rows.error);
  assert.deepEqual(rows.value.map((r) => r.file), ['drive_beat.wav']);
  await waitFor(async () => /2 файла/.test(await panel.locator('.cloud-sync').textContent()), 'the music sync line');
  assert.equal(await panel.locator('.cloud-account').count(), 0);
  await tab.close();
});

// The account's collections arrive ("Updated"); the next change on the page
// is made to them, not to the copy the page loaded before.
test('collections taken from the account stay when a sound is tagged next', { skip: (!fake && 'no fake web service in this run') || (!existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed') }, async () => {
  await post('__cloud/reset');
  await post('__fake/reset');
  const lib = join(process.env.CV_E2E_SCRATCH, 'cloud-meta-lib');
  for (const [sub, name] of [['Foley', 'Door Knock'], ['Weather', 'Rain']]) {
    mkdirSync(join(lib, sub), { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.5', join(lib, sub, `${name}.wav`)]);
  }
  const store = join(process.env.CV_E2E_APPDATA, 'sfx_data_v2.json');
  rmSync(store, { force: true });
  const account = {
    folders: [{ name: 'С другого ПК', color: '#00ff00', icon: 'x' }, { name: 'Избранное', color: '#ffffff', icon: '⭐' }],
    tags: [],
    folder_associations: { 'Weather/Rain.wav': ['С другого ПК'] },
    tag_associations: {},
  };
  await post(`__cloud/metadata?email=${encodeURIComponent(user.email)}`, JSON.stringify(account));
  const info = await restartProgram({ fresh: true, seed: { ui_flags: { intro_v2_seen: true }, user_email: user.email, license_token: user.token } });
  const tab = await openMain(browser.context, info);
  assert.equal((await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' })).ok, true);
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'sfx' });
  await tab.click('.rail-btn[data-section="sfx"]');
  const door = tab.locator('#screen-sfx .snd-row', { hasText: 'Door Knock' });
  await door.waitFor();

  const panel = tab.locator('#screen-sfx .cloud-panel[data-kind="sfx"]');
  await panel.locator('.cloud-account-btn').click();
  await waitFor(async () => (await panel.locator('[data-step="meta"]').textContent()) === 'Коллекции: взяты из аккаунта', 'the account copy taken');
  assert.deepEqual(JSON.parse(readFileSync(store, 'utf8')).folders.map((f) => f.name), ['С другого ПК', 'Избранное']);

  // A favourite after the sync: both the account's and the new one are saved.
  await door.locator('.snd-fav').click();
  await waitFor(() => {
    const meta = JSON.parse(readFileSync(store, 'utf8'));
    return meta.folder_associations?.['Foley/Door Knock.wav']?.includes('Избранное');
  }, 'the favourite in the store');
  const meta = JSON.parse(readFileSync(store, 'utf8'));
  assert.deepEqual(meta.folders.map((f) => f.name), ['С другого ПК', 'Избранное']);
  assert.deepEqual(meta.folder_associations['Weather/Rain.wav'], ['С другого ПК']);
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'sound_cloud_meta.png') });
  await tab.close();
});
