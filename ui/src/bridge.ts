// The page's only road to the native side: JSON text messages over window.__KOLVANE_IPC__.

export interface Ipc {
  post(text: string): void;
  onmessage: ((text: string) => void) | null;
}

declare global {
  interface Window {
    __KOLVANE_IPC__?: Ipc;
  }
}

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Size {
  width: number;
  height: number;
}

export interface Monitor extends Size {
  scale_factor: number;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export function create_bridge(ipc: Ipc): Bridge {
  let next_id = 1;
  const pending = new Map<number, Pending>();
  const handlers = new Map<string, Set<EventHandler>>();
  // One native subscription per event name, shared by every local handler of it.
  const subscriptions = new Map<string, Promise<unknown>>();

  ipc.onmessage = (text: string) => {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const m = message as Record<string, unknown>;
    if (m.kind === 'answer' && typeof m.id === 'number') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok === true) call.resolve(m.value);
      else call.reject(m.error);
    } else if (m.kind === 'event' && typeof m.event === 'string') {
      for (const handler of [...(handlers.get(m.event) ?? [])]) {
        try {
          handler(m.payload);
        } catch (e) {
          console.error(e);
        }
      }
    }
  };

  function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = next_id++;
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      try {
        ipc.post(JSON.stringify({ kind: 'invoke', id, cmd, args }));
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e.message : String(e));
      }
    });
  }

  // Local listeners per event name, counted from the moment they ask (still waiting included).
  const listeners = new Map<string, number>();

  function release(event: string): void {
    const left = (listeners.get(event) ?? 1) - 1;
    if (left > 0) {
      listeners.set(event, left);
      return;
    }
    listeners.delete(event);
    handlers.delete(event);
    const subscription = subscriptions.get(event);
    subscriptions.delete(event);
    subscription?.then(
      () => invoke('event.unlisten', { event }).catch(() => {}),
      () => {},
    );
  }

  async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
    listeners.set(event, (listeners.get(event) ?? 0) + 1);
    let subscription = subscriptions.get(event);
    if (!subscription) {
      subscription = invoke('event.listen', { event });
      subscriptions.set(event, subscription);
    }
    try {
      await subscription;
    } catch (e) {
      release(event);
      throw e;
    }
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    set.add(handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      handlers.get(event)?.delete(handler);
      release(event);
    };
  }

  return { invoke, listen };
}

const missing_ipc: Ipc = {
  post() {
    throw new Error('The native bridge is not available');
  },
  onmessage: null,
};

let page_bridge: Bridge | undefined;

function bridge(): Bridge {
  page_bridge ??= create_bridge(
    (typeof window !== 'undefined' && window.__KOLVANE_IPC__) || missing_ipc,
  );
  return page_bridge;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

export interface WindowOps {
  inner_size(): Promise<Size>;
  scale_factor(): Promise<number>;
  current_monitor(): Promise<Monitor | null>;
  set_size(width: number, height: number): Promise<unknown>;
  minimize(): Promise<unknown>;
  close(): Promise<unknown>;
}

export const current_window: WindowOps = {
  inner_size: () => invoke<Size>('window.inner_size'),
  scale_factor: () => invoke<number>('window.scale_factor'),
  current_monitor: () => invoke<Monitor | null>('window.current_monitor'),
  set_size: (width, height) => invoke('window.set_size', { width, height }),
  minimize: () => invoke('window.minimize'),
  close: () => invoke('window.close'),
};

// A rejection's text as the native side sent it; other values shown as JSON.
export function error_text(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
