// Drives the bridge and hands what it saw to the native side as the call "report".
const ipc = window.__KOLVANE_IPC__;
let nextId = 1;
const pending = new Map();
const events = [];
ipc.onmessage = (text) => {
  const message = JSON.parse(text);
  if (message.kind === 'answer') {
    const call = pending.get(message.id);
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  } else if (message.kind === 'event') {
    events.push(message);
  }
};
const invoke = (cmd, args = {}) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    ipc.post(JSON.stringify({ kind: 'invoke', id, cmd, args }));
  });
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );
const until = async (condition) => {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 10));
};

const report = {};
report.ipcWritable = Object.getOwnPropertyDescriptor(window, '__KOLVANE_IPC__').writable;
report.unbranded = await settle(invoke('is_unbranded'));
report.early = await settle(invoke('emit_three'));
report.listen = await settle(invoke('event.listen', { event: 'install-progress' }));
report.emit = await settle(invoke('emit_three'));
await until(() => events.length >= 3);
report.events = events.map((event) => event.payload.index);
report.refused = await settle(invoke('window.set_title', { title: 'x' }));
report.unknown = await settle(invoke('nope'));
report.inner = await settle(invoke('window.inner_size'));
report.scale = await settle(invoke('window.scale_factor'));
report.monitor = await settle(invoke('window.current_monitor'));
report.barColour = getComputedStyle(document.getElementById('bar')).backgroundColor;
report.missing = await fetch('/missing.js').then((response) => response.status, (error) => String(error));
await invoke('report', report);
