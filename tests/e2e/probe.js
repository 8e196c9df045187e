// Test-only page script: every 100 ms it tells the native side what the page shows. It only
// posts on the page's channel, with ids far above the page's own, whose answers the page drops.
(() => {
  'use strict';
  const ipc = window.__KOLVANE_IPC__;
  if (!ipc) return;

  let next_id = 2 ** 40;
  let sequence = 0;
  const errors = [];
  window.addEventListener('error', (event) => errors.push(`error: ${event.message}`));
  window.addEventListener('unhandledrejection', (event) =>
    errors.push(`unhandled rejection: ${String(event.reason)}`),
  );

  // Whether a press at the element's centre lands on it (or inside it), not on something above.
  const place = (element) => {
    const r = element.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const top = document.elementFromPoint(x, y);
    return {
      x: r.left,
      y: r.top,
      width: r.width,
      height: r.height,
      hit: top !== null && element.contains(top),
    };
  };

  const report = () => ({
    sequence: ++sequence,
    text: document.body ? document.body.innerText : '',
    tiles: [...document.querySelectorAll('[data-product-id]')].map((tile) => ({
      id: tile.getAttribute('data-product-id'),
      text: tile.innerText,
      rect: place(tile),
    })),
    buttons: [...document.querySelectorAll('button')].map((button) => ({
      text: button.innerText.trim(),
      label: button.getAttribute('aria-label'),
      version: button.getAttribute('data-version-path'),
      pressed: button.getAttribute('aria-pressed'),
      disabled: button.disabled,
      rect: place(button),
    })),
    progress: [...document.querySelectorAll('[role="progressbar"]')].map((bar) =>
      bar.getAttribute('aria-valuenow'),
    ),
    dialogs: [...document.querySelectorAll('[role="dialog"]')].map((dialog) => ({
      label: dialog.getAttribute('aria-label'),
      text: dialog.innerText,
    })),
    viewport: {
      width: window.innerWidth,
      height: window.innerHeight,
      scale: window.devicePixelRatio,
    },
    errors: errors.slice(),
  });

  setInterval(() => {
    ipc.post(JSON.stringify({ kind: 'invoke', id: next_id++, cmd: 'e2e_report', args: report() }));
  }, 100);
})();
