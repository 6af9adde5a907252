import '../ipc';
