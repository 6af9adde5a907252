// What the picture screens' browser tests (cut-out, animation) share: test
// pictures made with Pillow, files dropped on the program as the desktop
// shell reports them, and a scratch folder and a browser around a test file.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, rawRequest } from './harness.mjs';
import { liveInfo } from './frontend_program.mjs';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const python = '/usr/bin/python3';
export const havePil = existsSync(python) && spawnSync(python, ['-c', 'import PIL']).status === 0;

// A w x h picture: a plain background with a little noise and, from
// (x0, y0) to (x1, y1), a filled rectangle of another colour.
export function makePicture(path, [w, h], [x0, y0, x1, y1]) {
  const made = spawnSync(python, [join(root, 'cutout', 'testdata', 'pictures.py'), 'make', path, ...[w, h, x0, y0, x1, y1].map(String)]);
  assert.equal(made.status, 0, String(made.stderr));
}

// A file drop as the desktop shell reports it.
export function drop(paths) {
  const info = liveInfo();
  return rawRequest('POST', '/__ipc/emit', { 'Content-Type': 'application/json', 'X-CV-Secret': info.secret },
    JSON.stringify({ event: 'cv-drop', payload: { kind: 'drop', paths }, window: 'e2e' }), info.port);
}

// Unless `missing` says why not: before the file's tests a scratch folder
// (`prefix` leads its name) that `prepare` fills, then a browser; both go
// after them. The answer's `dir` and `browser` are set once it has run.
export function pictureSuite(prefix, missing, prepare) {
  const suite = { dir: '', browser: null };
  before(async () => {
    if (missing) return;
    suite.dir = mkdtempSync(join(process.env.CV_E2E_SCRATCH || tmpdir(), prefix));
    await prepare(suite.dir);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    if (suite.dir) rmSync(suite.dir, { recursive: true, force: true });
  });
  return suite;
}
