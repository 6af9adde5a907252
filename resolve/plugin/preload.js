'use strict';
// The status page gets two calls and nothing of Resolve itself.
const { contextBridge, ipcRenderer } = require('electron');

contextBridge.exposeInMainWorld('cv', {
  info: () => ipcRenderer.invoke('cv:info'),
  minimize: () => ipcRenderer.invoke('cv:minimize'),
});
