// The shortcut fields of the settings against the running program: a key
// the program has no name for is refused at once as no shortcut (never as
// taken by another program), the field shows the old one again, and the
// stored shortcut stays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { guestStart } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('settings: a key with no name in the program is refused as no shortcut', async () => {
  const { tab } = await guestStart(browser.context);
  await tab.click('.rail-tool[aria-label="Настройки"]');
  await tab.click('.set-link[data-id="general"]');
  const field = tab.getByRole('button', { name: 'Открыть всё окно Studio' });
  await field.getByText('Alt+Q').waitFor();
  await field.click();
  await field.getByText('Нажмите клавиши…').waitFor();
  await tab.keyboard.press('Control+BracketLeft');
  await tab.getByText('Не удалось назначить горячую клавишу: «Ctrl+[» — не сочетание клавиш').waitFor();
  await field.getByText('Alt+Q').waitFor();
  await tab.screenshot({ path: join(root, 'build', 'e2e', 'settings_shortcut.png') });
  const stored = await invokeIn(tab, 'get_current_shortcut');
  assert.deepEqual(stored, { ok: true, value: 'Alt+Q' });
});
