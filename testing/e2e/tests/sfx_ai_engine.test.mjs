// The sounds screen's meaning search on the program's own engine (the ONNX
// runtime under Node) with the small model set of the AI search suites: the
// screen analyses its source in the background, then a typed word finds
// the sound it points at although no name holds it, and "similar" lists the
// sound nearest to another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, invokeIn, appData } from '../lib/harness.mjs';
import { animationsDone, guestStart, waitFor } from '../lib/frontend_program.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const shots = join(root, 'build', 'e2e');
const dataRoot = join(process.env.LOCALAPPDATA || process.env.XDG_DATA_HOME || join(process.env.HOME, '.local', 'share'),
  'Corvanta', 'Lumbrook', 'Studio');
const models = join(dataRoot, 'models');
const helper = join(dataRoot, 'helper', 'lbhelper');
const helperAside = `${helper}.aside-ai-engine`;
const missing = !existsSync('/usr/bin/ffmpeg') && 'ffmpeg is not installed';

// Names that hold none of the words searched for.
const LIBRARY = {
  'Take 01': 'sine=frequency=300:duration=1.5:sample_rate=16000',
  'Take 02': 'anoisesrc=d=2.5:c=white:r=16000,highpass=f=3000',
  'Take 03': 'sine=frequency=1500:duration=0.6:sample_rate=16000',
  'Take 04': 'sine=frequency=320:duration=1.2:sample_rate=16000',
};

const CLAP = ['clap_audio_int8.onnx', 'clap_text_int8.onnx', 'clap.json', 'clap_mel.npy', 'clap_labels.npz', 'clap_tok'];

function cleanUp() {
  for (const f of CLAP) rmSync(join(models, f), { recursive: true, force: true });
  rmSync(join(dataRoot, 'cache', 'sfx'), { recursive: true, force: true });
  if (existsSync(helperAside)) {
    rmSync(helper, { recursive: true, force: true });
    renameSync(helperAside, helper);
  }
}

let browser;
before(async () => { if (!missing) browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  cleanUp();
});

const names = (tab) => tab.locator('#screen-sfx .snd-row .snd-name b').allTextContents();

test('the sounds screen finds sounds by meaning on the own engine', { skip: missing }, async () => {
  // A helper program an earlier screen left would be asked first.
  if (existsSync(helper)) renameSync(helper, helperAside);
  execFileSync('/usr/bin/python3', [join(root, 'aisearch', 'testdata', 'clap_models.py'), 'make', models]);
  const lib = join(process.env.CV_E2E_SCRATCH, 'ai-sound-lib');
  rmSync(lib, { recursive: true, force: true });
  mkdirSync(lib, { recursive: true });
  for (const [name, src] of Object.entries(LIBRARY))
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', src, join(lib, `${name}.wav`)]);

  const { tab } = await guestStart(browser.context);
  assert.deepEqual(await invokeIn(tab, 'sfx_ai_available'), { ok: true, value: true });
  assert.equal((await invokeIn(tab, 'add_sfx_path', { path: lib, section: 'sfx' })).ok, true);
  await invokeIn(tab, 'set_sfx_cloud_lib', { enabled: false, section: 'sfx' });
  await tab.click('.rail-btn[data-section="music"]');
  await tab.click('.rail-btn[data-section="sfx"]');
  await waitFor(async () => (await names(tab)).length === 4, 'the four sounds');

  // The screen's own background analysis indexes the source.
  await waitFor(async () => {
    const load = await invokeIn(tab, 'sfx_ai_load', { roots: [lib] });
    return load.ok && load.value.roots?.[0]?.[2] === 4;
  }, 'the analysis of the source');
  const kinds = (await invokeIn(tab, 'sfx_ai_load', { roots: [lib] })).value.items.map((i) => [i[0].split('/').pop(), i[4]]);
  assert.deepEqual(kinds.sort(), [['Take 01.wav', 'dog'], ['Take 02.wav', 'rain'], ['Take 03.wav', 'beep'], ['Take 04.wav', 'dog']]);
  // The library learns that it is analysed when it is loaded again.
  await tab.click('.rail-btn[data-section="music"]');
  await tab.click('.rail-btn[data-section="sfx"]');

  const search = tab.locator('#screen-sfx .snd-search');
  const cases = [
    ['rain', ['Take 02']],
    ['dog barking', ['Take 01', 'Take 04']],
    ['beep', ['Take 03']],
  ];
  for (const [q, want] of cases) {
    // Each text again until the screen has seen the analysed library.
    await waitFor(async () => {
      await search.fill('');
      await search.fill(q);
      try {
        await waitFor(async () => JSON.stringify((await names(tab)).sort()) === JSON.stringify(want), q, 50);
        return true;
      } catch {
        return false;
      }
    }, `the meaning results of "${q}"`, 40);
  }
  mkdirSync(shots, { recursive: true });
  await tab.setViewportSize({ width: 1280, height: 800 });
  await search.fill('dog barking');
  await waitFor(async () => (await names(tab)).length === 2, 'the two low tones');
  await animationsDone(tab);
  await tab.screenshot({ path: join(shots, 'sfx_ai_engine.png') });

  // Similar sounds: the other low tone first.
  const similar = await invokeIn(tab, 'sfx_ai_similar', { path: join(lib, 'Take 01.wav') });
  assert.equal(similar.ok, true, JSON.stringify(similar));
  assert.equal(similar.value.items[0][0], join(lib, 'Take 04.wav'));
  assert.ok(!similar.value.items.some((i) => i[0] === join(lib, 'Take 01.wav')));
});
