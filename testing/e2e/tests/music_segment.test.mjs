// The music screen cuts a loop and a best moment from a track on its beats:
// a 120 BPM click track made with ffmpeg, the cut written into the exports'
// fragments folder, its part selected on the player's waveform, and a drag
// of that part taking the cut file (seam and fades included), not a crop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn } from '../lib/harness.mjs';
import { animationsDone, guestStart, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';

// The length of a WAV file from its "fmt " and "data" chunks.
function wavSeconds(path) {
  const b = readFileSync(path);
  let rate = 0;
  let align = 0;
  for (let at = 12; at + 8 <= b.length;) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      rate = b.readUInt32LE(at + 12);
      align = b.readUInt16LE(at + 20);
    } else if (id === 'data') return size / align / rate;
    at += 8 + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

let browser;
before(async () => { if (!missing) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a loop and a best moment are cut on the beats, selected on the waveform and dragged as their file', { skip: missing }, async () => {
  const scratch = process.env.CV_E2E_SCRATCH;
  const lib = join(scratch, 'music-cut-lib');
  const exports = join(scratch, 'cut-exports');
  mkdirSync(lib, { recursive: true });
  // A short click every half second: 120 BPM, 80 seconds.
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    "aevalsrc='0.8*sin(2*PI*1000*t)*exp(-300*mod(t+0.25,0.5))*lt(mod(t+0.25,0.5),0.015)':s=44100:d=80",
    '-ac', '2', '-b:a', '192k', join(lib, 'click 120.mp3')]);

  const { tab } = await guestStart(browser.context);
  assert.equal((await invokeIn(tab, 'set_export_path', { path: exports })).ok, true);
  assert.equal((await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'music' })).ok, true);
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'music' });
  await tab.setViewportSize({ width: 1280, height: 800 });
  await tab.click('.rail-btn[data-section="sfx"]');
  await tab.click('.rail-btn[data-section="music"]');
  const row = tab.locator('#screen-music .snd-row', { hasText: 'click 120' });
  await row.waitFor();

  const cases = [
    { action: 'music_loop', len: '30 с', file: 'click 120 — петля 16 тактов.wav', label: 'Петля · 16 тактов · 120 BPM', secs: 32 },
    { action: 'music_best', len: '30 с', file: 'click 120 — лучшее 30 с.wav', label: 'Лучшее · 15 тактов · 0:30', secs: 30 },
  ];
  for (const c of cases) {
    await row.locator('.snd-more').click();
    const menu = tab.locator('.snd-menu');
    await menu.locator(`.snd-menu-choices[data-action="${c.action}"] .snd-menu-chip`, { hasText: c.len }).click();
    await tab.locator('.toast', { hasText: `Готово: ${c.file}` }).waitFor({ timeout: 60_000 });
    const out = join(exports, 'Музыка — фрагменты', c.file);
    assert.ok(existsSync(out), out);
    assert.equal(existsSync(`${out.slice(0, -4)}.wav.part`), false);
    // Whole beats of a little over 0.5 s (the analysis finds 120 BPM from an MP3).
    const secs = wavSeconds(out);
    assert.ok(Math.abs(secs - c.secs) < 0.15, `${c.file}: ${secs} s`);

    // The cut's part of the waveform is selected and labelled.
    const label = tab.locator('.snd-player .snd-cut-label');
    await waitFor(async () => (await label.count()) === 1 && (await label.textContent()) === c.label, `the label of ${c.file}`);
    const wave = await tab.locator('.snd-player-wave').boundingBox();
    const part = await tab.evaluate(() => {
      const host = document.querySelector('.snd-player-wave');
      const label = [...(host?.querySelectorAll('*') ?? [])].map((e) => e.shadowRoot).find(Boolean)?.querySelector('.snd-cut-label');
      const r = label?.parentElement?.getBoundingClientRect();
      return r ? { x: r.x, width: r.width } : null;
    });
    assert.ok(part && wave);
    // 80 s of track: the selection is the cut's share of the waveform.
    assert.ok(Math.abs(part.width / wave.width - c.secs / 80) < 0.03, `selected ${part.width} of ${wave.width}`);
  }
  mkdirSync(shots, { recursive: true });
  await animationsDone(tab);
  await tab.screenshot({ path: join(shots, 'music_segment.png') });

  // Dragging the selected part takes the cut file itself.
  // Pressed in the middle of the selected part (its label is clipped to it).
  const box = await tab.evaluate(() => {
    const host = document.querySelector('.snd-player-wave');
    const label = [...(host?.querySelectorAll('*') ?? [])].map((e) => e.shadowRoot).find(Boolean)?.querySelector('.snd-cut-label');
    const r = label?.parentElement?.getBoundingClientRect();
    const l = label?.getBoundingClientRect();
    return r && l ? { x: r.x, y: r.y, width: r.width, height: r.height, labelRight: l.right } : null;
  });
  assert.ok(box && box.labelRight <= box.x + box.width + 0.5, 'the label stays inside its part');
  await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await tab.mouse.down();
  await tab.mouse.move(box.x + box.width / 2 + 40, box.y - 60, { steps: 4 });
  const best = join(exports, 'Музыка — фрагменты', 'click 120 — лучшее 30 с.wav');
  await waitFor(() => readFileSync(process.env.CV_E2E_OUT, 'utf8').includes(`READY TO DRAG (FINAL): ${best}`), 'the drag of the cut file');
  await tab.mouse.up();
  assert.equal(readFileSync(process.env.CV_E2E_OUT, 'utf8').includes('PREPARING CROP: '), false);
  await tab.close();
});
