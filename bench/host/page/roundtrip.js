// Times sequential round trips through the bridge ("is_unbranded") and through a bare script
// message handler of the same web view that answers with one evaluate_javascript call.
const ipc = window.__KOLVANE_IPC__;
const pending = new Map();
let nextId = 1;
ipc.onmessage = (text) => {
  const message = JSON.parse(text);
  const resolve = pending.get(message.id);
  pending.delete(message.id);
  resolve(message);
};
const invoke = (cmd, args = {}) =>
  new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    ipc.post(JSON.stringify({ kind: 'invoke', id, cmd, args }));
  });
const bare = () =>
  new Promise((resolve) => {
    window.__bareReply = resolve;
    window.webkit.messageHandlers.bare.postMessage('ping');
  });

// The native side times the gaps between successive arrivals: one gap is one round trip.
const run = async (roundTrip, count) => {
  for (let i = 0; i < count; i++) await roundTrip();
};

await invoke('ready');
await run(() => invoke('is_unbranded'), 100);  // warm-up
await run(bare, 100);
// Interleaved blocks of 101 calls (100 gaps), so that both see the same machine load.
for (let block = 0; block < 10; block++) {
  await invoke('block');
  await run(() => invoke('is_unbranded'), 101);
  await invoke('block');
  await run(bare, 101);
}
await invoke('report');
