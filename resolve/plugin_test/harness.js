'use strict';
// Runs the plug-in's main.js as Resolve would, with the mocks in place of
// Electron and the vendor module. Commands on standard input:
//   info   print the answer of the "cv:info" channel as one JSON line
//   close  close every window (the plug-in ends itself)
const Module = require('module');
const path = require('path');
const readline = require('readline');
const { electron, workflowIntegration } = require('./mock_host');

const load = Module._load;
Module._load = function (request, parent, isMain) {
  if (request === 'electron') return electron;
  if (request.endsWith('WorkflowIntegration.node')) return workflowIntegration;
  return load.call(this, request, parent, isMain);
};

require(path.join(__dirname, '..', 'plugin', 'main.js'));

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
