// Files dropped from the file manager and the audio finder, against the real
// program: a hover names what would be added, a drop copies loose files into
// the section's import folder and adds a folder in place, "Отменить" takes
// the copies back; the finder finds a sound folder in the user's Music
// folder and connects it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { guestStart, hasCommand, readConfig, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';

function tone(path, secs) {
  mkdirSync(dirname(path), { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=500:duration=${secs}`, '-ar', '44100', path]);
}

let browser;
before(async () => { if (!missing) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a drop copies loose sounds in, adds a folder in place, and undo takes the copies back', { skip: missing }, async (t) => {
  const { tab } = await guestStart(browser.context);
  if (!(await hasCommand(tab, '__e2e_emit', { event: 'e2e-ping' }))) return t.skip('the program has no e2e event hook');
  const drop = join(process.env.CV_E2E_SCRATCH, 'drop-src');
  tone(join(drop, 'loose', 'clap.wav'), 0.5);
  tone(join(drop, 'loose', 'snap.wav'), 0.5);
  tone(join(drop, 'pack', 'a.wav'), 0.5);
  tone(join(drop, 'pack', 'b.wav'), 0.5);
  const emit = (payload) => invokeIn(tab, '__e2e_emit', { event: 'cv-drop', payload });

  const loose = [join(drop, 'loose', 'clap.wav'), join(drop, 'loose', 'snap.wav')];
  await emit({ kind: 'hover', paths: loose });
  await tab.locator('.drop-panel .drop-line', { hasText: '2 звука → в Sound FX' }).waitFor();
  await emit({ kind: 'drop', paths: loose });
  const notice = tab.locator('.toast', { hasText: 'Добавлено: 2 звука · в Sound FX' });
  await notice.waitFor();
  const dir = (await invokeIn(tab, 'get_import_dir', { section: 'sfx' })).value;
  assert.deepEqual(readdirSync(dir).sort(), ['clap.wav', 'snap.wav']);
  await tab.locator('#screen-sfx .snd-row', { hasText: 'clap' }).waitFor();

  // Undo deletes this run's copies.
  await notice.locator('.toast-act', { hasText: 'Отменить' }).click();
  await waitFor(() => readdirSync(dir).length === 0, 'the copies gone');

  // In again, then the same files once more: judged by their bytes.
  await emit({ kind: 'drop', paths: loose });
  await waitFor(() => readdirSync(dir).length === 2, 'the copies back');
  await emit({ kind: 'drop', paths: loose });
  await tab.locator('.toast', { hasText: 'уже были: 2' }).waitFor();
  assert.deepEqual(readdirSync(dir).sort(), ['clap.wav', 'snap.wav']);
  if ((readConfig().sfx_paths ?? []).includes(dir)) {
    await emit({ kind: 'hover', paths: [join(dir, 'clap.wav')] });
    await tab.locator('.drop-panel .drop-title', { hasText: 'Уже в библиотеке' }).waitFor();
    await emit({ kind: 'cancel' });
    await tab.locator('.drop-panel').waitFor({ state: 'hidden' });
  }

  // A folder stays where it is and becomes a source.
  await emit({ kind: 'hover', paths: [join(drop, 'pack')] });
  await tab.locator('.drop-panel .drop-line', { hasText: 'Папка «pack» · 2 звука → в Sound FX' }).waitFor();
  await emit({ kind: 'drop', paths: [join(drop, 'pack')] });
  await tab.locator('.toast', { hasText: 'Добавлено: 2 звука · в Sound FX' }).last().waitFor();
  await waitFor(() => (readConfig().sfx_paths ?? []).includes(join(drop, 'pack')), 'the folder as a source');
  await tab.close();
});

test('the audio finder finds a sound folder in Music and connects it', { skip: missing }, async (t) => {
  const music = join(process.env.HOME, 'Music', 'My Booms');
  // The home is shared with the files after this one: the finder there must not find this folder.
  t.after(() => rmSync(music, { recursive: true, force: true }));
  // Ten sounds side by side make a folder the finder offers.
  for (let i = 0; i < 12; i++) tone(join(music, `boom ${i}.wav`), 0.4);
  const { tab } = await guestStart(browser.context);
  await tab.locator('#screen-sfx button', { hasText: 'Найти звуки и музыку' }).first().click();
  const row = tab.locator('.fnd-row', { hasText: 'My Booms' });
  await row.waitFor({ timeout: 60_000 });
  // Classified, then listed and ticked by the user.
  await waitFor(async () => (await row.locator('.fnd-kind').textContent()) !== '…', 'the folder kind');
  await row.locator('.fnd-open').click();
  await row.locator('.fnd-file', { hasText: 'boom 0' }).first().waitFor();
  const tick = row.locator('input[type=checkbox]');
  if (!(await tick.isChecked())) await tick.check();
  const kind = (await row.locator('.fnd-kind').textContent()).trim();
  mkdirSync(join(root, 'build', 'e2e'), { recursive: true });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'audio_finder.png') });
  await tab.locator('.fnd-foot .btn-accent').click();
  await tab.locator('.toast', { hasText: 'Подключено: 1 папка' }).waitFor();
  const cfg = readConfig();
  const where = kind === 'Музыка' ? cfg.music_paths : kind === 'Звуки' ? cfg.sfx_paths : cfg.split_paths;
  assert.ok((where ?? []).includes(music), `${music} in the ${kind} list`);
  await tab.close();
});
