// A page the native test drives step by step: it asks for its next step with the outcome of the
// last one, until the answer is null. A page that loads anew asks again from where it stopped.
const ipc = window.__KOLVANE_IPC__;
let nextId = 1;
const pending = new Map();
ipc.onmessage = (text) => {
  const message = JSON.parse(text);
  if (message.kind !== 'answer') return;
  const call = pending.get(message.id);
  pending.delete(message.id);
  if (message.ok) call.resolve(message.value);
  else call.reject(message.error);
};
const invoke = (cmd, args = {}, id = nextId++) =>
  new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    ipc.post(JSON.stringify({ kind: 'invoke', id, cmd, args }));
  });
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error) }),
  );

// Calls begun under an id the step chooses (the same in every document), and how they settled.
const started = new Map();
const start = ({ id, cmd, args }) => {
  const call = { settled: null };
  call.done = settle(invoke(cmd, args, id)).then((outcome) => (call.settled = outcome));
  started.set(id, call);
  return null;
};

// The sizes the page reads through the bridge beside the CSS pixels it is drawn in.
const measure = async () => {
  const [inner, scale, monitor] = await Promise.all([
    invoke('window.inner_size'),
    invoke('window.scale_factor'),
    invoke('window.current_monitor'),
  ]);
  const root = document.documentElement;
  return {
    inner,
    scale,
    monitor,
    css: { width: innerWidth, height: innerHeight },
    scrolls: root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight,
  };
};

// Tells this document from one that replaced it.
const documentId = `${Date.now()}-${Math.random()}`;

const clickLink = (url, target) => {
  const link = document.createElement('a');
  link.href = url;
  if (target) link.target = target;
  document.body.append(link);
  link.click();
  link.remove();
  return null;
};

// Time for a navigation that got through to start loading before the next step, which could
// otherwise cancel it unseen; a refused one never starts.
const pause = () => new Promise((resolve) => setTimeout(resolve, 200));
const leave = (attempt) => async (step) => {
  const outcome = attempt(step);
  await pause();
  return outcome;
};

const actions = {
  invoke: ({ cmd, args }) => invoke(cmd, args),
  start,
  peek: ({ id }) => started.get(id)?.settled ?? 'pending',
  finish: ({ id }) => started.get(id).done,
  measure,
  where: () => ({ href: location.href, documentId }),
  assign: leave(({ url }) => {
    location.href = url;
    return null;
  }),
  link: leave(({ url }) => clickLink(url)),
  linkBlank: leave(({ url }) => clickLink(url, '_blank')),
  open: leave(({ url }) => ({ opened: window.open(url) !== null })),
  // As the page's own "Retry" does; this document asks for nothing more.
  reload: () => {
    location.reload();
    return new Promise(() => {});
  },
};

let outcome = null;
for (;;) {
  const step = await invoke('next_step', { outcome });
  if (step === null) break;
  document.getElementById('steps').textContent = `last step: ${step.name}`;
  outcome = await settle(Promise.resolve().then(() => actions[step.act](step)));
}
