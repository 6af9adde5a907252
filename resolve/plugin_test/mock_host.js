'use strict';
// Stand-ins for what the plug-in gets from its host: the Electron module and
// the vendor's Workflow Integration module. Written from what the plug-in
// uses of them; every Resolve call that changes something is appended as one
// JSON line to CV_TEST_CALLS so tests can see it.
const fs = require('fs');
const { EventEmitter } = require('events');

const env = (name) => process.env[name] || '';

function record(call, args) {
  if (env('CV_TEST_CALLS')) fs.appendFileSync(env('CV_TEST_CALLS'), JSON.stringify({ call, args }) + '\n');
}

// ---- electron ----------------------------------------------------------------

const handlers = new Map();
const app = new EventEmitter();
app.whenReady = () => Promise.resolve();
app.quit = () => { record('app.quit', []); };

class BrowserWindow extends EventEmitter {
  constructor(options) {
    super();
    this.options = options;
    BrowserWindow.created.push(this);
  }
  setMenuBarVisibility(v) { this.menuBar = v; }
  loadFile(file) { this.file = file; }
  minimize() { record('window.minimize', []); }
}
BrowserWindow.created = [];

const electron = {
  app,
  BrowserWindow,
  ipcMain: { handle: (channel, fn) => handlers.set(channel, fn) },
  contextBridge: { exposeInMainWorld() {} },
  ipcRenderer: { invoke() {} },
  handlers,
};

// ---- WorkflowIntegration.node ------------------------------------------------

function loadState() {
  const file = env('CV_TEST_RESOLVE');
  return file ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

function makeResolve() {
  const timeline = () => {
    const s = loadState();
    const t = s.project && s.project.timeline;
    if (!t) return null;
    return {
      GetName: () => t.name,
      GetCurrentTimecode: () => t.timecode,
      GetSetting: (key) => (t.settings || {})[key],
      GetStartFrame: () => t.start,
      GetEndFrame: () => t.end,
      SetCurrentTimecode: (tc) => { record('SetCurrentTimecode', [tc]); return true; },
    };
  };
  const project = () => {
    const s = loadState();
    if (!s.project) return null;
    return {
      GetName: () => s.project.name,
      GetCurrentTimeline: () => timeline(),
      ExportCurrentFrameAsStill: (file) => {
        record('ExportCurrentFrameAsStill', [file]);
        if (s.stillFails) return false;
        fs.writeFileSync(file, 'jpeg');
        return true;
      },
    };
  };
  return {
    GetVersionString: () => loadState().version || '19.0.0',
    GetProductName: () => loadState().product || 'DaVinci Resolve Studio',
    GetCurrentPage: () => loadState().page || 'edit',
    OpenPage: (page) => { record('OpenPage', [page]); return true; },
    GetProjectManager: () => ({
      GetCurrentProject: () => project(),
      SaveProject: () => { record('SaveProject', []); return true; },
    }),
    Fusion: () => {
      if (loadState().noFusion) return null;
      return { IFusion_DoAction: (action, args) => { record('IFusion_DoAction', [action, args]); return true; } };
    },
  };
}

const workflowIntegration = {
  InitializePromise: async (id) => {
    record('InitializePromise', [id]);
    return env('CV_TEST_WI_INIT') !== 'fail';
  },
  GetResolvePromise: async () => makeResolve(),
  CleanUp: () => { record('CleanUp', []); },
};

module.exports = { electron, workflowIntegration };
