// The sound analysis on disk in the settings' storage panel against the
// running program: its size from the AI cache, and its deletion. Without
// the helper program (no build for this system) the AI search answers its
// "no engine" texts; the smart music search goes to the (fake) web service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, existsSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { guestStart } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataRoot = join(process.env.LOCALAPPDATA || process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share'),
  'Corvanta', 'Lumbrook', 'Studio');
const cache = join(dataRoot, 'cache', 'sfx');

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the storage panel shows the sound analysis and deletes it', async () => {
  const { tab } = await guestStart(browser.context);
  mkdirSync(join(cache, 'emb'), { recursive: true });
  writeFileSync(join(cache, 'index.json'), Buffer.alloc(1024 * 1024 + 512 * 1024));
  writeFileSync(join(cache, 'emb', 'inner.npy'), Buffer.alloc(4096));

  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="storage"]');
  const size = tab.locator('.settings .card', { hasText: 'Анализ звуков' });
  // Only what lies directly in the cache folder counts.
  await size.getByText('1,5 МБ').waitFor({ timeout: 120_000 });
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'ai_cache_settings.png') });

  await size.getByRole('button', { name: 'Удалить анализ' }).click();
  await tab.locator('.dialog.confirm .btn-danger').click();
  await size.getByText('0 КБ').waitFor({ timeout: 120_000 });
  assert.equal(existsSync(cache), false);

  assert.deepEqual(await invokeIn(tab, 'sfx_ai_available'), { ok: true, value: false });
  assert.deepEqual(await invokeIn(tab, 'sfx_ai_search', { text: 'удар', fast: true }), { ok: false, error: 'models' });
  assert.deepEqual(await invokeIn(tab, 'music_smart_search', { mode: 'similar', file: 'calm_piano.wav' }),
    { ok: true, value: [['drive_beat.wav', 0.7, '']] });
});
