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
const invoke = (cmd, args = {}) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    ipc.post(JSON.stringify({ kind: 'invoke', id, cmd, args }));
  });
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error) }),
  );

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
