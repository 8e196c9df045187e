// Stand-in page until the real one is built: shows the name and the product list.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Kolvane";
const status = document.createElement("p");
status.textContent = "Loading…";
const list = document.createElement("ul");
root.append(title, status, list);

const ipc = window.__KOLVANE_IPC__;
if (ipc) {
  ipc.onmessage = (text) => {
    const message = JSON.parse(text);
    if (message.kind !== "answer" || message.id !== 1) return;
    if (!message.ok) {
      status.textContent = String(message.error);
      return;
    }
    status.textContent = `${message.value.length} products`;
    for (const product of message.value) {
      const item = document.createElement("li");
      item.textContent = product.name;
      list.append(item);
    }
  };
  ipc.post(JSON.stringify({ kind: "invoke", id: 1, cmd: "list_products", args: {} }));
} else {
  status.textContent = "No native bridge";
}
