'use strict';
// The Workflow Integration plug-in under Node: each test starts main.js in a
// child process (harness.js) against the mock host and talks HTTP to it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const HARNESS = path.join(__dirname, 'harness.js');
const PLUGIN = path.join(__dirname, '..', 'plugin');
// What the program's install copies out of the user's Resolve installation
// in tests: a stand-in that the harness loads as the mock vendor module.
const STAND_IN = 'CV stand-in for WorkflowIntegration.node\n';
const LONG = 20000;  // generous: other suites run beside this one

const baseState = () => ({
  version: '19.1.3',
  product: 'DaVinci Resolve Studio',
  page: 'edit',
  project: {
    name: 'Фильм',
    timeline: {
      name: 'Timeline 1',
      timecode: '01:00:00:00',
      start: 90000,
      end: 90250,
      settings: { timelineFrameRate: '25', timelineResolutionWidth: '1920', timelineResolutionHeight: '1080' },
    },
  },
});

async function waitFor(check, what) {
  const until = Date.now() + LONG;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

function readJson(file) {
  try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch (_) { return null; }
}

// The plug-in folder as the program installs it: the carried files and,
// unless `noModule`, the vendor module beside them.
function installPlugin(dir, { noModule } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  for (const name of fs.readdirSync(PLUGIN)) fs.copyFileSync(path.join(PLUGIN, name), path.join(dir, name));
  if (!noModule) fs.writeFileSync(path.join(dir, 'WorkflowIntegration.node'), STAND_IN);
}

function launch(t, dirs, env) {
  const child = spawn(process.execPath, [HARNESS, dirs.plugin], {
    env: {
      ...process.env,
      APPDATA: dirs.appdata,
      LOCALAPPDATA: dirs.local,
      CV_RESOLVE_USER_DIR: dirs.resolveUser,
      CV_TEST_RESOLVE: dirs.state,
      CV_TEST_CALLS: dirs.calls,
      ...(env || {}),
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const io = { out: '' };
  child.stdout.on('data', (d) => { io.out += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  t.after(async () => {
    child.kill('SIGKILL');
    await exited;  // its port is free again for the next test
    fs.rmSync(dirs.root, { recursive: true, force: true });
  });
  io.command = async (line) => {
    const before = io.out.length;
    child.stdin.write(line + '\n');
    return waitFor(() => {
      const rest = io.out.slice(before);
      return rest.includes('\n') ? rest.slice(0, rest.indexOf('\n')) : null;
    }, 'harness answer');
  };
  return { child, io };
}

function pluginDirs(state, { setup, noModule } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-plugin-'));
  const dirs = {
    root,
    appdata: path.join(root, 'appdata'),
    local: path.join(root, 'local'),
    resolveUser: path.join(root, 'resolve'),
    plugin: path.join(root, 'plugin'),
  };
  dirs.bridge = path.join(dirs.resolveUser, 'Fusion', 'Scripts', 'Utility', 'Corvanta');
  dirs.info = path.join(dirs.appdata, 'com.dravell.corvantastudio', 'resolve_bridge.json');
  dirs.state = path.join(root, 'state.json');
  dirs.calls = path.join(root, 'calls.jsonl');
  fs.writeFileSync(dirs.state, JSON.stringify(state));
  installPlugin(dirs.plugin, { noModule });
  if (setup) setup(dirs);
  return dirs;
}

async function startPlugin(t, state, { setup, env } = {}) {
  const dirs = pluginDirs(state, { setup });
  const { child, io } = launch(t, dirs, typeof env === 'function' ? env(dirs) : env);
  const info = await waitFor(() => {
    const i = readJson(dirs.info);
    return i && i.port ? i : null;
  }, 'resolve_bridge.json');
  const plugin = {
    dirs,
    info,
    child,
    setState: (s) => fs.writeFileSync(dirs.state, JSON.stringify(s)),
    calls: () => (fs.existsSync(dirs.calls) ? fs.readFileSync(dirs.calls, 'utf8') : '')
      .split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    command: io.command,
    request: (p, opts = {}) => request(info.port, p, { token: info.token, ...opts }),
  };
  return plugin;
}

function request(port, p, { method = 'GET', token, body, raw } = {}) {
  return new Promise((resolve, reject) => {
    const headers = {};
    if (token !== undefined) headers['X-CV-Token'] = token;
    const text = raw !== undefined ? raw : body !== undefined ? JSON.stringify(body) : null;
    if (text !== null) headers['Content-Type'] = 'application/json';
    const req = http.request({ host: '127.0.0.1', port, path: p, method, headers }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => {
        resolve({ status: res.statusCode, type: res.headers['content-type'], body: JSON.parse(data) });
      });
    });
    req.on('error', reject);
    if (text !== null) req.write(text);
    req.end();
  });
}

test('every request needs the token of this start', async (t) => {
  const p = await startPlugin(t, baseState());
  assert.match(p.info.token, /^[0-9a-f]{32}$/);
  for (const token of [undefined, '', 'f'.repeat(32), p.info.token.toUpperCase()]) {
    const r = await request(p.info.port, '/now', { token });
    assert.equal(r.status, 403, String(token));
    assert.deepEqual(r.body, { error: 'token' });
  }
  const ok = await p.request('/ping');
  assert.equal(ok.status, 200);
  assert.equal(ok.type, 'application/json; charset=utf-8');
  assert.deepEqual(ok.body, { ok: true, version: '1.2', lua: false });
});

test('routes answer as the program expects', async (t) => {
  const p = await startPlugin(t, baseState());
  // The program's data root: Corvanta/Lumbrook/Studio in the local data folder.
  const frameDir = path.join(p.dirs.local, 'Corvanta', 'Lumbrook', 'Studio', 'subs_frame');
  const cases = [
    ['/now', {}, 200, {
      version: '19.1.3', product: 'DaVinci Resolve Studio', page: 'edit', project: 'Фильм',
      timeline: { name: 'Timeline 1', timecode: '01:00:00:00', fps: 25, dur: 10, w: 1920, h: 1080 },
    }],
    ['/now?x=1', {}, 200, null],  // query ignored: same as /now
    ['/tc', {}, 200, { tc: '01:00:00:00' }],
    ['/page', { method: 'POST', body: { page: 'color' } }, 200, { ok: true }],
    ['/page', { method: 'POST', body: { page: 'Color' } }, 500, { error: 'нет такой страницы' }],
    ['/page', { method: 'POST' }, 500, { error: 'нет такой страницы' }],
    ['/page', {}, 404, { error: 'нет такого' }],  // a POST route called as GET
    ['/nowhere', {}, 404, { error: 'нет такого' }],
    ['/save', { method: 'POST', body: {} }, 200, { ok: true }],
    ['/page', { method: 'POST', raw: '{"page":' }, 400, { error: 'json' }],
    ['/frame', { method: 'POST', body: { n: 4 } }, 200, { path: path.join(frameDir, 'live1.jpg'), tc: '01:00:00:00' }],
    ['/frame', { method: 'POST', body: { n: -2 } }, 200, { path: path.join(frameDir, 'live2.jpg'), tc: '01:00:00:00' }],
    ['/frame', { method: 'POST', body: {} }, 200, { path: path.join(frameDir, 'live0.jpg'), tc: '01:00:00:00' }],
  ];
  let now = null;
  for (const [route, opts, status, body] of cases) {
    const r = await p.request(route, opts);
    assert.equal(r.status, status, route + ' ' + JSON.stringify(opts));
    if (route === '/now') now = r.body;
    assert.deepEqual(r.body, body === null ? now : body, route);
  }
  const calls = p.calls().map((c) => c.call + ':' + c.args.join(','));
  assert.ok(calls.includes('OpenPage:color'));
  assert.ok(!calls.includes('OpenPage:Color'));
  assert.ok(calls.includes('SaveProject:'));

  // No timeline: /tc answers null, /frame and /seek fail by name.
  p.setState({ ...baseState(), project: { name: 'Пусто' } });
  assert.deepEqual((await p.request('/tc')).body, { tc: null });
  assert.deepEqual((await p.request('/frame', { method: 'POST', body: { n: 1 } })).body, { error: 'no_timeline' });
  assert.deepEqual((await p.request('/seek', { method: 'POST', body: { sec: 1 } })).body, { error: 'no_timeline' });
  const empty = await p.request('/now');
  assert.equal(empty.body.project, 'Пусто');
  assert.equal(empty.body.timeline, null);

  p.setState({ ...baseState(), stillFails: true });
  assert.deepEqual((await p.request('/frame', { method: 'POST', body: { n: 1 } })).body, { error: 'frame' });
});

test('/seek sends the timecode of the target frame, drop-frame where the timeline counts so', async (t) => {
  const p = await startPlugin(t, baseState());
  const timeline = (fps, start, drop, timecode) => ({
    ...baseState(),
    project: { name: 'P', timeline: { name: 'T', timecode, start, end: start + 1000,
      settings: { timelineFrameRate: fps, timelineDropFrameTimecode: drop } } },
  });
  const cases = [
    // fps, start frame, drop setting, current timecode, seconds, expected
    ['25', 90000, '0', '01:00:00:00', 1.5, '01:00:01:13'],
    ['25', 90000, '0', '01:00:00:00', -3, '01:00:00:00'],
    ['24', 86400, '0', '01:00:00:00', 0.5, '01:00:00:12'],
    // 29.97 drop-frame: minute 1 has no frames ;00 and ;01, minute 10 keeps them.
    ['29.97', 107892, '1', '01:00:00;00', 60.06, '01:01:00;02'],
    ['29.97', 107892, '1', '01:00:00;00', 59.99, '01:00:59;28'],
    ['29.97', 107892, '1', '01:00:00;00', 600, '01:10:00;00'],
    ['29.97', 107892, '1', '01:00:00;00', 600.6, '01:10:00;18'],  // minute 10 keeps ;00 and ;01
    ['29.97', 107892, '0', '01:00:00;00', 60.06, '01:01:00;02'],  // timecode itself says drop-frame
    ['29.97', 108000, '0', '01:00:00:00', 60.06, '01:01:00:00'],  // non-drop 29.97 counts in 30s
    ['59.94', 215784, '1', '01:00:00;00', 60.06, '01:01:00;04'],
    ['', 90000, '0', '01:00:00:00', 2, '01:00:02:00'],  // no frame rate: 25
  ];
  for (const [fps, start, drop, tc, sec, expected] of cases) {
    p.setState(timeline(fps, start, drop, tc));
    const r = await p.request('/seek', { method: 'POST', body: { sec } });
    assert.deepEqual(r.body, { ok: true, tc: expected }, `${fps} ${drop} ${sec}`);
  }
  const sent = p.calls().filter((c) => c.call === 'SetCurrentTimecode').map((c) => c.args[0]);
  assert.deepEqual(sent, cases.map((c) => c[5]));
});

test('a taken port gives way to a free one named in the info file', async (t) => {
  const blocker = net.createServer();
  const tryHold = () => new Promise((resolve) => {
    blocker.once('error', () => resolve(false));
    blocker.listen(47320, '127.0.0.1', () => resolve(true));
  });
  let held = await tryHold();
  for (let i = 0; !held && i < 40; i++) {
    await new Promise((r) => setTimeout(r, 50));
    held = await tryHold();
  }
  t.after(() => blocker.close());
  const p = await startPlugin(t, baseState());
  assert.notEqual(p.info.port, 47320);
  if (!held) t.diagnostic('port 47320 was already taken by another program');
  assert.equal((await p.request('/ping')).status, 200);
});

test('the info file, the bridge keeper and the window life', async (t) => {
  const p = await startPlugin(t, baseState(), {
    setup: (d) => {
      fs.mkdirSync(d.bridge, { recursive: true });
      fs.writeFileSync(path.join(d.bridge, 'bridge.lua'), '-- bridge');
      fs.writeFileSync(path.join(d.bridge, 'heartbeat.txt'), '1000');  // long stale
    },
  });
  assert.deepEqual(Object.keys(p.info), ['port', 'token', 'pid', 'at', 'version']);
  assert.equal(p.info.pid, p.child.pid);
  assert.equal(p.info.version, '1.2');
  assert.ok(Math.abs(p.info.at - Date.now() / 1000) < 60);
  assert.equal(fs.statSync(p.dirs.info).mode & 0o077, 0, 'the token is readable by the owner only');

  const runs = await waitFor(() => {
    const r = p.calls().filter((c) => c.call === 'IFusion_DoAction');
    return r.length ? r : null;
  }, 'bridge start');
  assert.deepEqual(runs[0].args, ['RunScript', { filename: path.join(p.dirs.bridge, 'bridge.lua') }]);

  // Studio has called, the bridge beats: the status page shows all green.
  await p.request('/ping');
  fs.writeFileSync(path.join(p.dirs.bridge, 'heartbeat.txt'), String(Math.floor(Date.now() / 1000)));
  const info = JSON.parse(await p.command('info'));
  assert.deepEqual(info, { resolve: true, studio: true, lua: true, luaInstalled: true, error: '',
    port: p.info.port, version: '1.2' });

  assert.equal(await p.command('close'), 'closed');
  assert.equal(fs.existsSync(p.dirs.info), false);
  assert.ok(p.calls().some((c) => c.call === 'CleanUp'));
});

test('no bridge start while the bridge beats or Resolve offers no Fusion', async (t) => {
  const fresh = await startPlugin(t, baseState(), {
    setup: (d) => {
      fs.mkdirSync(d.bridge, { recursive: true });
      fs.writeFileSync(path.join(d.bridge, 'bridge.lua'), '-- bridge');
      fs.writeFileSync(path.join(d.bridge, 'heartbeat.txt'), String(Math.floor(Date.now() / 1000) + 3600));
    },
  });
  assert.equal(JSON.parse(await fresh.command('info')).lua, true);
  assert.ok(!fresh.calls().some((c) => c.call === 'IFusion_DoAction'));

  const noFusion = await startPlugin(t, { ...baseState(), noFusion: true }, {
    setup: (d) => {
      fs.mkdirSync(d.bridge, { recursive: true });
      fs.writeFileSync(path.join(d.bridge, 'bridge.lua'), '-- bridge');
    },
  });
  const until = Date.now() + LONG;
  let info = JSON.parse(await noFusion.command('info'));
  while (!info.error && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
    info = JSON.parse(await noFusion.command('info'));
  }
  assert.equal(info.error, 'Resolve не дал запустить связь со Studio');
  assert.equal(info.luaInstalled, true);
  assert.equal(info.lua, false);
});

test('without the vendor module the plug-in says so and serves nothing', async (t) => {
  const dirs = pluginDirs(baseState(), {
    noModule: true,
    setup: (d) => {
      fs.mkdirSync(d.bridge, { recursive: true });
      fs.writeFileSync(path.join(d.bridge, 'bridge.lua'), '-- bridge');
    },
  });
  const { io } = launch(t, dirs);
  const info = JSON.parse(await io.command('info'));
  assert.match(info.error, /нет модуля WorkflowIntegration\.node/);
  assert.equal(info.resolve, false);
  assert.equal(info.port, 0);
  // Give a running plug-in time to publish itself: it must not.
  await new Promise((r) => setTimeout(r, 2500));
  assert.equal(fs.existsSync(dirs.info), false, 'no resolve_bridge.json: the program answers offline');
  assert.equal(await io.command('close'), 'closed');
});

test('a module file that is not a loadable module is reported, not a crash', async (t) => {
  const dirs = pluginDirs(baseState(), {
    setup: (d) => fs.writeFileSync(path.join(d.plugin, 'WorkflowIntegration.node'), 'not a module'),
  });
  const { io } = launch(t, dirs);
  const info = JSON.parse(await io.command('info'));
  assert.match(info.error, /WorkflowIntegration\.node/);
  assert.equal(fs.existsSync(dirs.info), false);
});

test('the folders follow the program rule: relative values are ignored', async (t) => {
  const p = await startPlugin(t, baseState(), {
    env: (d) => ({ APPDATA: 'relative/appdata', XDG_CONFIG_HOME: d.appdata,
      LOCALAPPDATA: 'relative/local', XDG_DATA_HOME: d.local }),
  });
  assert.ok(p.info.port > 0, 'resolve_bridge.json in XDG_CONFIG_HOME/com.dravell.corvantastudio');
  const r = await p.request('/frame', { method: 'POST', body: { n: 1 } });
  assert.equal(r.body.path, path.join(p.dirs.local, 'Corvanta', 'Lumbrook', 'Studio', 'subs_frame', 'live1.jpg'));
});
