'use strict';
// Runs a plug-in folder's main.js as Resolve would:
//   node harness.js [plug-in folder]   (default: resolve/plugin)
// with a mock in place of Electron. The vendor's WorkflowIntegration.node is
// loaded from the folder as Resolve would load it; a stand-in module file (a
// text file that begins with STAND_IN below) loads as the mock of the vendor
// module, anything else fails to load like a broken native module. Commands
// on standard input (or, with "info" after the folder, one info line
// printed once the plug-in had a moment to start, then the run ends):
//   info   print the answer of the "cv:info" channel as one JSON line
//   close  close every window (the plug-in ends itself)
const Module = require('module');
const path = require('path');
const readline = require('readline');
const { electron, workflowIntegration } = require('./mock_host');

const fs = require('fs');

const STAND_IN = 'CV stand-in for WorkflowIntegration.node';

const load = Module._load;
Module._load = function (request, parent, isMain) {
  if (request === 'electron') return electron;
  return load.call(this, request, parent, isMain);
};
const loadNative = Module._extensions['.node'];
Module._extensions['.node'] = function (module, filename) {
  if (path.basename(filename) === 'WorkflowIntegration.node'
      && fs.readFileSync(filename, 'utf8').startsWith(STAND_IN)) {
    module.exports = workflowIntegration;
    return;
  }
  loadNative(module, filename);
};

const pluginDir = process.argv[2] || path.join(__dirname, '..', 'plugin');
require(path.join(pluginDir, 'main.js'));

if (process.argv[3] === 'info') {
  setTimeout(async () => {
    const info = await electron.handlers.get('cv:info')();
    process.stdout.write(JSON.stringify(info) + '\n');
    process.exit(0);
  }, 1500);
  return;
}

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', async (line) => {
  if (line === 'info') {
    const info = await electron.handlers.get('cv:info')();
    process.stdout.write(JSON.stringify(info) + '\n');
  } else if (line === 'close') {
    electron.app.emit('window-all-closed');
    process.stdout.write('closed\n');
    process.exit(0);
  }
});
rl.on('close', () => process.exit(0));
