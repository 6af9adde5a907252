'use strict';
// Corvanta Studio's Workflow Integration plug-in, run by DaVinci Resolve.
// It keeps the program's Lua bridge running inside Resolve and serves a
// small JSON API on 127.0.0.1 for the program; the port and a per-start
// token are published in resolve_bridge.json of the program's app data
// folder, rewritten every 2 seconds. Every request must carry the token in
// the X-CV-Token header.

const { app, BrowserWindow, ipcMain } = require('electron');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

// Blackmagic Design's module is not carried with the plug-in: the program
// copies it from the user's own Resolve installation. Without it the
// plug-in still opens its window and says what is missing, but serves
// nothing (the program then finds no resolve_bridge.json: "offline").
const MODULE_FILE = 'WorkflowIntegration.node';
let WorkflowIntegration = null;
let moduleError = '';
try {
  WorkflowIntegration = require('./' + MODULE_FILE);
} catch (e) {
  moduleError = 'нет модуля ' + MODULE_FILE + ' — Studio не нашла его в папке DaVinci Resolve'
    + ' (Developer/Workflow Integrations); переустановите DaVinci Resolve Studio';
}

const PLUGIN_ID = 'com.corvanta.studio';
// The API's version: 1.1 added /tc and /frame, 1.2 added /seek.
const VERSION = '1.2';
const PORT0 = 47320;
const TOKEN = crypto.randomBytes(16).toString('hex');
const PAGES = ['media', 'cut', 'edit', 'fusion', 'color', 'fairlight', 'deliver'];

const WINDOWS = process.platform === 'win32';
const env = (name) => process.env[name] || '';
// A variable that names an absolute folder; others are ignored, as the
// program does.
const envDir = (name) => (path.isAbsolute(env(name)) ? env(name) : '');
const home = () => envDir('HOME');

// The same folders the program and the bridge compute for themselves: the
// program's app data folder and its data root (Corvanta/Lumbrook/Studio
// under the local data folder).
function appDataDir() {
  if (WINDOWS) return env('APPDATA');
  return envDir('APPDATA') || envDir('XDG_CONFIG_HOME') || (home() && path.join(home(), '.config'));
}
function localDataDir() {
  if (WINDOWS) return env('LOCALAPPDATA');
  return envDir('LOCALAPPDATA') || envDir('XDG_DATA_HOME') || (home() && path.join(home(), '.local', 'share'));
}
function bridgeDir() {
  if (WINDOWS) {
    return path.join(env('APPDATA'), 'Blackmagic Design', 'DaVinci Resolve', 'Support', 'Fusion',
      'Scripts', 'Utility', 'Corvanta') + path.sep;
  }
  const user = env('CV_RESOLVE_USER_DIR') || path.join(home(), '.local', 'share', 'DaVinciResolve');
  return path.join(user, 'Fusion', 'Scripts', 'Utility', 'Corvanta') + path.sep;
}

const STUDIO_DIR = path.join(appDataDir(), 'com.dravell.corvantastudio');
const LUA_DIR = bridgeDir();
const BRIDGE_LUA = LUA_DIR + 'bridge.lua';
const FRAME_DIR = path.join(localDataDir(), 'Corvanta', 'Lumbrook', 'Studio', 'subs_frame') + path.sep;
const INFO_FILE = path.join(STUDIO_DIR, 'resolve_bridge.json');

const S = { resolve: false, studioAt: 0, luaStartedAt: 0, luaTries: 0, error: moduleError };
let port = 0;
let mainWindow = null;

// ---- Resolve ---------------------------------------------------------------

let initialised = false;
let resolvePromise = null;

async function getResolve() {
  if (!WorkflowIntegration) return null;
  if (!initialised) {
    const ok = await WorkflowIntegration.InitializePromise(PLUGIN_ID);
    if (!ok) return null;  // try again on the next call
    initialised = true;
  }
  if (!resolvePromise) resolvePromise = WorkflowIntegration.GetResolvePromise();
  return resolvePromise;
}

async function needResolve() {
  const r = await getResolve();
  if (!r) throw new Error('Нет связи с Resolve');
  S.resolve = true;
  return r;
}

async function currentProject(r) {
  const pm = await r.GetProjectManager();
  return pm ? await pm.GetCurrentProject() : null;
}

async function currentTimeline(r) {
  const project = await currentProject(r);
  const timeline = project ? await project.GetCurrentTimeline() : null;
  return { project, timeline };
}

async function frameRate(timeline) {
  const fps = Number(await timeline.GetSetting('timelineFrameRate'));
  return Number.isFinite(fps) && fps !== 0 ? fps : 25;
}

const pad2 = (v) => String(v).padStart(2, '0');

// Timecode of an absolute frame number. 29.97 and 59.94 timelines that count
// in drop-frame skip frame numbers 0 and 1 (0-3 at 59.94) at the start of
// every minute except each tenth, so their timecodes must skip them too.
function frameToTimecode(n, fps, dropFrame) {
  let fr = Math.round(fps);
  if (fr === 0) fr = 25;
  const drop = dropFrame && (fr === 30 || fr === 60) && fps !== fr;
  let sep = ':';
  if (drop) {
    const d = fr / 15;
    const per10 = fr * 600 - d * 9;
    const perMin = fr * 60 - d;
    const tens = Math.floor(n / per10);
    const rest = n % per10;
    n += d * 9 * tens + (rest > d ? d * Math.floor((rest - d) / perMin) : 0);
    sep = ';';
  }
  const h = Math.floor(n / fr / 3600);
  const m = Math.floor(n / fr / 60) % 60;
  const s = Math.floor(n / fr) % 60;
  const f = n % fr;
  return pad2(h) + ':' + pad2(m) + ':' + pad2(s) + sep + pad2(f);
}

async function isDropFrame(timeline) {
  const setting = await timeline.GetSetting('timelineDropFrameTimecode');
  if (setting === true || setting === 1 || setting === '1' || setting === 'true') return true;
  const tc = await timeline.GetCurrentTimecode();
  return typeof tc === 'string' && tc.includes(';');
}

// ---- Routes ----------------------------------------------------------------

const routes = {
  '/now': { method: null, async run() {
    const r = await needResolve();
    const out = {
      version: await r.GetVersionString(),
      product: await r.GetProductName(),
      page: await r.GetCurrentPage(),
      project: null,
      timeline: null,
    };
    const project = await currentProject(r);
    if (!project) return out;
    out.project = await project.GetName();
    const timeline = await project.GetCurrentTimeline();
    if (!timeline) return out;
    const fps = await frameRate(timeline);
    const start = Number(await timeline.GetStartFrame()) || 0;
    const end = Number(await timeline.GetEndFrame()) || 0;
    out.timeline = {
      name: await timeline.GetName(),
      timecode: await timeline.GetCurrentTimecode(),
      fps,
      dur: (end - start) / fps,
      w: Number(await timeline.GetSetting('timelineResolutionWidth')),
      h: Number(await timeline.GetSetting('timelineResolutionHeight')),
    };
    return out;
  } },
  '/page': { method: 'POST', async run(body) {
    const r = await needResolve();
    const page = body && body.page != null ? String(body.page) : '';
    if (!PAGES.includes(page)) throw new Error('нет такой страницы');
    return { ok: await r.OpenPage(page) };
  } },
  '/save': { method: 'POST', async run() {
    const r = await needResolve();
    const pm = await r.GetProjectManager();
    return { ok: pm ? await pm.SaveProject() : false };
  } },
  '/ping': { method: null, async run() {
    return { ok: true, version: VERSION, lua: heartbeatFresh() };
  } },
  '/tc': { method: null, async run() {
    const r = await needResolve();
    const { timeline } = await currentTimeline(r);
    return { tc: timeline ? await timeline.GetCurrentTimecode() : null };
  } },
  '/frame': { method: 'POST', async run(body) {
    const r = await needResolve();
    const { project, timeline } = await currentTimeline(r);
    if (!timeline) throw new Error('no_timeline');
    fs.mkdirSync(FRAME_DIR, { recursive: true });
    const n = body && typeof body.n === 'number' ? body.n : 0;
    const k = Math.abs(n | 0) % 3;
    const file = FRAME_DIR + 'live' + k + '.jpg';
    try { fs.unlinkSync(file); } catch (_) { /* not there */ }
    const tc = await timeline.GetCurrentTimecode();
    const ok = await project.ExportCurrentFrameAsStill(file);
    if (!ok || !fs.existsSync(file)) throw new Error('frame');
    return { path: file, tc };
  } },
  '/seek': { method: 'POST', async run(body) {
    const r = await needResolve();
    const { timeline } = await currentTimeline(r);
    if (!timeline) throw new Error('no_timeline');
    const fps = await frameRate(timeline);
    const sec = body && typeof body.sec === 'number' ? body.sec : Number(body && body.sec) || 0;
    const start = Number(await timeline.GetStartFrame()) || 0;
    const n = start + Math.max(0, Math.round(sec * fps));
    const tc = frameToTimecode(n, fps, await isDropFrame(timeline));
    return { ok: await timeline.SetCurrentTimecode(tc), tc };
  } },
};

function reply(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

function serve(req, res) {
  if (req.headers['x-cv-token'] !== TOKEN) {
    reply(res, 403, { error: 'token' });
    return;
  }
  S.studioAt = Date.now();
  let text = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => {
    text += chunk;
    if (text.length > 1000000) req.destroy();
  });
  req.on('end', async () => {
    let body = {};
    if (text.length > 0) {
      try {
        body = JSON.parse(text);
      } catch (_) {
        reply(res, 400, { error: 'json' });
        return;
      }
    }
    const route = routes[(req.url || '').split('?')[0]];
    if (!route || (route.method && route.method !== req.method)) {
      reply(res, 404, { error: 'нет такого' });
      return;
    }
    try {
      reply(res, 200, await route.run(body));
    } catch (e) {
      reply(res, 500, { error: e && e.message ? e.message : String(e) });
    }
  });
}

// ---- Bridge keeper and info file ---------------------------------------------

function heartbeatFresh() {
  try {
    const beat = Number(fs.readFileSync(LUA_DIR + 'heartbeat.txt', 'utf8').trim());
    return Number.isFinite(beat) && Date.now() / 1000 < beat + 6;
  } catch (_) {
    return false;
  }
}

async function keepBridge() {
  try {
    if (!fs.existsSync(BRIDGE_LUA) || heartbeatFresh()) return;
    if (Date.now() - S.luaStartedAt < 15000) return;
    const r = await getResolve();
    const fusion = r ? await r.Fusion() : null;
    if (!fusion || typeof fusion.IFusion_DoAction !== 'function') {
      S.error = 'Resolve не дал запустить связь со Studio';
      return;
    }
    S.luaStartedAt = Date.now();
    S.luaTries += 1;
    await fusion.IFusion_DoAction('RunScript', { filename: BRIDGE_LUA });
  } catch (e) {
    S.error = e && e.message ? e.message : String(e);
  }
}

function writeInfo() {
  try {
    fs.mkdirSync(STUDIO_DIR, { recursive: true });
    const info = { port, token: TOKEN, pid: process.pid, at: Math.floor(Date.now() / 1000), version: VERSION };
    // The token lets any reader drive the plug-in: readable by the owner only.
    fs.writeFileSync(INFO_FILE + '.tmp', JSON.stringify(info), { mode: 0o600 });
    fs.chmodSync(INFO_FILE + '.tmp', 0o600);
    fs.renameSync(INFO_FILE + '.tmp', INFO_FILE);
  } catch (e) {
    S.error = 'не записать resolve_bridge.json: ' + (e && e.message ? e.message : String(e));
  }
}

function startServer() {
  const server = http.createServer(serve);
  server.on('error', (e) => {
    if (e && e.code === 'EADDRINUSE' && !port) {
      // Another program holds the usual port: take any free one; the info
      // file tells the program which.
      server.removeAllListeners('listening');
      server.once('listening', onListening);
      server.listen(0, '127.0.0.1');
      return;
    }
    S.error = e && e.message ? e.message : String(e);
  });
  const onListening = () => {
    port = server.address().port;
    writeInfo();
  };
  server.once('listening', onListening);
  server.listen(PORT0, '127.0.0.1');
  return server;
}

// ---- Window and start ----------------------------------------------------------

function start() {
  ipcMain.handle('cv:info', () => ({
    resolve: S.resolve,
    studio: Date.now() - S.studioAt < 8000,
    lua: heartbeatFresh(),
    luaInstalled: fs.existsSync(BRIDGE_LUA),
    error: S.error,
    port,
    version: VERSION,
  }));
  ipcMain.handle('cv:minimize', () => {
    if (mainWindow) mainWindow.minimize();
  });

  mainWindow = new BrowserWindow({
    show: false,
    skipTaskbar: true,
    useContentSize: true,
    width: 420,
    height: 300,
    resizable: false,
    maximizable: false,
    backgroundColor: '#121212',
    title: 'Corvanta',
    autoHideMenuBar: true,
    webPreferences: { preload: path.join(__dirname, 'preload.js'), contextIsolation: true, nodeIntegration: false },
  });
  mainWindow.setMenuBarVisibility(false);
  mainWindow.loadFile(path.join(__dirname, 'index.html'));
  mainWindow.on('closed', () => {
    mainWindow = null;
    cleanUp();
  });

  if (!WorkflowIntegration) return;
  startServer();

  getResolve().then((r) => { S.resolve = !!r; }, (e) => { S.error = e && e.message ? e.message : String(e); });

  keepBridge();
  setInterval(() => {
    writeInfo();
    keepBridge();
  }, 2000);
}

function cleanUp() {
  if (WorkflowIntegration) WorkflowIntegration.CleanUp();
}

app.on('window-all-closed', () => {
  try { fs.unlinkSync(INFO_FILE); } catch (_) { /* already gone */ }
  cleanUp();
  app.quit();
});

app.whenReady().then(start);
