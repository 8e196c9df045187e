// Injected into our own page's top frame before any page script: the page's one channel to
// the native side, and the drag region of the frameless window.
(() => {
  'use strict';
  if (window.location.protocol !== 'kolvane:' || window.location.host !== 'localhost') return;
  const handler = window.webkit.messageHandlers.kolvane;

  const ipc = {
    post(text) {
      handler.postMessage(String(text));
    },
    onmessage: null,
  };

  // Answers to the drag region's own calls are not the page's business.
  const ownCalls = new Set();
  let nextOwnId = -1;
  const callOwn = (cmd) => {
    const id = nextOwnId--;
    ownCalls.add(id);
    ipc.post(JSON.stringify({ kind: 'invoke', id, cmd, args: {} }));
  };

  const deliver = (text) => {
    if (ownCalls.size > 0) {
      const message = JSON.parse(text);
      if (message.kind === 'answer' && ownCalls.delete(message.id)) return;
    }
    if (typeof ipc.onmessage === 'function') ipc.onmessage(text);
  };

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__KOLVANE_IPC__', { value: ipc, ...fixed });
  Object.defineProperty(window, '__KOLVANE_DELIVER__', { value: deliver, ...fixed });

  window.addEventListener(
    'mousedown',
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element)) return;
      if (!target.hasAttribute('data-kolvane-drag-region')) return;
      event.preventDefault();
      callOwn(event.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging');
    },
    true,
  );
})();
