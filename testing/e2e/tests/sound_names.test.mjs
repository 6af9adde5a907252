// Sound names as Linux has them: two names that differ only in letter case
// are two sounds with marks of their own, a name that is not UTF-8 lists,
// plays and keeps its bytes, and a drag of a sound that is gone says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, rmSync, unlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn, appData } from '../lib/harness.mjs';
import { guestStart, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';

const tone = (out, freq) => execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${freq}:duration=0.8`, '-ar', '48000', out]);

let browser;
before(async () => { if (!missing) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('names that differ in case are two sounds, a name that is not UTF-8 plays, a gone sound is said', { skip: missing }, async () => {
  const lib = join(process.env.CV_E2E_SCRATCH, 'sound-names');
  rmSync(lib, { recursive: true, force: true });
  mkdirSync(lib, { recursive: true });
  tone(join(lib, 'A.wav'), 440);
  tone(join(lib, 'a.wav'), 880);
  // "café ÿ.wav" in Latin-1: bytes that are not UTF-8.
  tone(join(lib, 'latin.wav'), 660);
  renameSync(join(lib, 'latin.wav'), Buffer.concat([Buffer.from(lib + '/caf'), Buffer.from([0xe9]), Buffer.from(' '), Buffer.from([0xff]), Buffer.from('.wav')]));
  rmSync(join(appData, 'sfx_data_v2.json'), { force: true });

  const { tab } = await guestStart(browser.context);
  assert.equal((await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' })).ok, true);
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'sfx' });
  await tab.click('.rail-btn[data-section="music"]');
  await tab.click('.rail-btn[data-section="sfx"]');
  const rows = tab.locator('#screen-sfx .snd-row');
  await waitFor(async () => (await rows.count()) === 3, 'the three sounds');
  const row = (name) => rows.filter({ has: tab.locator('.snd-name b', { hasText: new RegExp(`^${name}$`) }) });

  // A favourite of "A" is not one of "a".
  await row('A').locator('.snd-fav').click();
  await waitFor(async () => {
    const meta = (await invokeIn(tab, 'load_sfx_metadata', { section: 'sfx' })).value;
    return meta?.folder_associations?.['A.wav']?.includes('Избранное');
  }, 'the favourite saved under its own key');
  const meta = (await invokeIn(tab, 'load_sfx_metadata', { section: 'sfx' })).value;
  assert.equal(meta.folder_associations['a.wav'], undefined);
  assert.equal(await row('A').locator('.snd-fav.is-on').count(), 1);
  assert.equal(await row('a').locator('.snd-fav.is-on').count(), 0);

  // The name that is not UTF-8: its row's path reaches the very file.
  const listed = (await invokeIn(tab, 'get_sfx_files', { aiEnabled: false, section: 'sfx' })).value;
  const latin = listed.find((r) => r.path.startsWith(lib + '/caf'));
  assert.ok(latin, JSON.stringify(listed.map((r) => r.path)));
  const status = await tab.evaluate(async (p) => (await fetch(`/__asset/${encodeURIComponent(p)}`)).status, latin.path);
  assert.equal(status, 200);
  const probe = (await invokeIn(tab, 'audio_probe', { paths: [latin.path] })).value;
  assert.ok(probe[0] > 0.7, JSON.stringify(probe));
  await row('caf\uFFFD \uFFFD').click();
  await waitFor(() => tab.locator('.snd-player.is-playing').isVisible(), 'the player');

  // A sound deleted behind the list: the drag says why nothing goes.
  unlinkSync(join(lib, 'a.wav'));
  const box = await row('a').boundingBox();
  await tab.mouse.move(box.x + 40, box.y + box.height / 2);
  await tab.mouse.down();
  await tab.mouse.move(box.x + 80, box.y + box.height / 2 + 20, { steps: 4 });
  await tab.getByText('Звук не перетаскивается: Файл не найден').first().waitFor();
  await tab.mouse.up();
  mkdirSync(shots, { recursive: true });
  await tab.screenshot({ path: join(shots, 'sound_names.png') });
  await tab.close();
});
