import { describe, expect, test } from 'vitest';
import { create_bridge, error_text, type Ipc } from './bridge';

interface Sent {
  kind: string;
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

function fake_ipc() {
  const sent: Sent[] = [];
  const ipc: Ipc = { post: (text) => void sent.push(JSON.parse(text)), onmessage: null };
  const receive = (message: unknown) => ipc.onmessage?.(typeof message === 'string' ? message : JSON.stringify(message));
  const answer = (id: number, value: unknown) => receive({ kind: 'answer', id, ok: true, value });
  const emit = (event: string, payload: unknown) => receive({ kind: 'event', event, payload });
  const cmds = () => sent.map((m) => m.cmd);
  return { ipc, sent, receive, answer, emit, cmds };
}

const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe('bridge', () => {
  test('each answer settles its own call, whatever the order', async () => {
    const f = fake_ipc();
    const bridge = create_bridge(f.ipc);
    const a = bridge.invoke('get_versions', { productId: 'alpha' });
    const b = bridge.invoke('list_products');
    expect(f.sent).toEqual([
      { kind: 'invoke', id: f.sent[0].id, cmd: 'get_versions', args: { productId: 'alpha' } },
      { kind: 'invoke', id: f.sent[1].id, cmd: 'list_products', args: {} },
    ]);
    expect(f.sent[0].id).not.toBe(f.sent[1].id);
    f.receive({ kind: 'answer', id: f.sent[1].id, ok: false, error: 'R2 list failed (503 Service Unavailable): slow down' });
    f.answer(f.sent[0].id, [{ file: '1.0.exe' }]);
    await expect(b).rejects.toBe('R2 list failed (503 Service Unavailable): slow down');
    await expect(a).resolves.toEqual([{ file: '1.0.exe' }]);
  });

  test('junk, unknown ids and repeated answers are ignored', async () => {
    const f = fake_ipc();
    const bridge = create_bridge(f.ipc);
    const call = bridge.invoke('is_unbranded');
    const id = f.sent[0].id;
    for (const junk of ['', 'not json', 'null', '42', '{"kind":"answer","id":"1","ok":true,"value":1}']) f.receive(junk);
    f.answer(id + 100, true);
    f.answer(id, false);
    f.answer(id, true);
    await expect(call).resolves.toBe(false);
  });

  test('a post that throws rejects the call with its text', async () => {
    const bridge = create_bridge({
      post() {
        throw new Error('no channel');
      },
      onmessage: null,
    });
    await expect(bridge.invoke('list_products')).rejects.toBe('no channel');
  });

  test('events reach the handlers of their name after the native subscription', async () => {
    const f = fake_ipc();
    const bridge = create_bridge(f.ipc);
    const got: unknown[] = [];
    const listening = bridge.listen('install-progress', (p) => got.push(p));
    f.emit('install-progress', 'before');
    f.answer(f.sent[0].id, null);
    const unlisten = await listening;
    f.emit('install-progress', { index: 1 });
    f.emit('other', 'ignored');
    expect(got).toEqual([{ index: 1 }]);
    unlisten();
    f.emit('install-progress', 'after');
    expect(got).toEqual([{ index: 1 }]);
    await settle();
    expect(f.cmds()).toEqual(['event.listen', 'event.unlisten']);
    expect(f.sent[1].args).toEqual({ event: 'install-progress' });
  });

  test('one native subscription serves several handlers until the last one goes', async () => {
    const f = fake_ipc();
    const bridge = create_bridge(f.ipc);
    const first: unknown[] = [];
    const second: unknown[] = [];
    const a = bridge.listen('install-progress', (p) => first.push(p));
    const b = bridge.listen('install-progress', (p) => second.push(p));
    expect(f.cmds()).toEqual(['event.listen']);
    f.answer(f.sent[0].id, null);
    const [stop_a, stop_b] = await Promise.all([a, b]);
    f.emit('install-progress', 1);
    stop_a();
    stop_a();
    f.emit('install-progress', 2);
    expect(first).toEqual([1]);
    expect(second).toEqual([1, 2]);
    expect(f.cmds()).toEqual(['event.listen']);
    stop_b();
    await settle();
    expect(f.cmds()).toEqual(['event.listen', 'event.unlisten']);
    // A later listener subscribes again.
    const c = bridge.listen('install-progress', () => {});
    expect(f.cmds()).toEqual(['event.listen', 'event.unlisten', 'event.listen']);
    f.answer(f.sent[2].id, null);
    await c;
  });

  test('a handler stopped while another is still subscribing keeps the subscription', async () => {
    const f = fake_ipc();
    const bridge = create_bridge(f.ipc);
    const first = bridge.listen('install-progress', () => {});
    f.answer(f.sent[0].id, null);
    const stop_first = await first;
    const got: unknown[] = [];
    const second = bridge.listen('install-progress', (p) => got.push(p));
    stop_first();
    const stop_second = await second;
    await settle();
    expect(f.cmds()).toEqual(['event.listen']);
    f.emit('install-progress', 'kept');
    expect(got).toEqual(['kept']);
    stop_second();
  });

  test('a refused subscription rejects and a handler that throws does not stop the others', async () => {
    const f = fake_ipc();
    const bridge = create_bridge(f.ipc);
    const refused = bridge.listen('install-progress', () => {});
    f.receive({ kind: 'answer', id: f.sent[0].id, ok: false, error: 'event.listen not allowed' });
    await expect(refused).rejects.toBe('event.listen not allowed');

    const got: unknown[] = [];
    const a = bridge.listen('install-progress', () => {
      throw new Error('handler fault');
    });
    const b = bridge.listen('install-progress', (p) => got.push(p));
    f.answer(f.sent[1].id, null);
    await Promise.all([a, b]);
    const error = console.error;
    console.error = () => {};
    try {
      f.emit('install-progress', 'still delivered');
    } finally {
      console.error = error;
    }
    expect(got).toEqual(['still delivered']);
  });
});

describe('error_text', () => {
  test.each<[unknown, string]>([
    ['Only https URLs are allowed', 'Only https URLs are allowed'],
    ['', ''],
    [new Error('boom'), 'boom'],
    [{ code: 1 }, '{"code":1}'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%j', (error, text) => {
    expect(error_text(error)).toBe(text);
  });
});
