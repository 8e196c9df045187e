import { describe, expect, test } from 'vitest';
import { create_bridge, type Ipc } from './bridge';
import { page_commands } from './commands';

interface Sent {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

// Commands over a bridge whose every call is answered at once by `reply`.
function scripted(reply: (sent: Sent) => { ok: boolean; value?: unknown; error?: unknown }) {
  const sent: Sent[] = [];
  const ipc: Ipc = {
    post(text) {
      const message = JSON.parse(text) as Sent;
      sent.push(message);
      queueMicrotask(() => ipc.onmessage?.(JSON.stringify({ kind: 'answer', id: message.id, ...reply(message) })));
    },
    onmessage: null,
  };
  const emit = (event: string, payload: unknown) => ipc.onmessage?.(JSON.stringify({ kind: 'event', event, payload }));
  return { commands: page_commands(create_bridge(ipc)), sent, emit };
}

const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe('commands', () => {
  type Commands = ReturnType<typeof page_commands>;
  test.each<[string, (c: Commands) => unknown, string, Record<string, unknown>]>([
    ['is_unbranded', (c) => c.is_unbranded(), 'is_unbranded', {}],
    ['list_products', (c) => c.list_products(), 'list_products', {}],
    ['get_versions', (c) => c.get_versions('alpha'), 'get_versions', { productId: 'alpha' }],
    [
      'install_and_launch',
      (c) => c.install_and_launch('alpha', 'win/1.2.0.exe'),
      'install_and_launch',
      { productId: 'alpha', file: 'win/1.2.0.exe' },
    ],
    ['open_product_folder', (c) => c.open_product_folder('alpha'), 'open_product_folder', { productId: 'alpha' }],
    ['open_url', (c) => c.open_url('https://store.example/a'), 'open_url', { url: 'https://store.example/a' }],
  ])('%s sends its name and arguments', async (_, call, cmd, args) => {
    const { commands, sent } = scripted(() => ({ ok: true, value: null }));
    await call(commands);
    expect(sent.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd, args }]);
  });

  test('answers and rejections of the data commands reach the caller as sent', async () => {
    const { commands } = scripted((m) =>
      m.cmd === 'get_versions' ? { ok: false, error: 'unknown path' } : { ok: true, value: [{ id: 'alpha' }] },
    );
    await expect(commands.list_products()).resolves.toEqual([{ id: 'alpha' }]);
    await expect(commands.get_versions('alpha')).rejects.toBe('unknown path');
  });

  test('the opening commands drop their answer and any rejection', async () => {
    const { commands, sent } = scripted(() => ({ ok: false, error: 'Only https URLs are allowed' }));
    // An unhandled rejection would fail the run.
    expect(commands.open_url('http://plain.example')).toBeUndefined();
    expect(commands.open_product_folder('alpha')).toBeUndefined();
    await settle();
    expect(sent.map((m) => m.cmd)).toEqual(['open_url', 'open_product_folder']);
  });

  test('install events reach the handler as sent, null payloads included', async () => {
    const { commands, sent, emit } = scripted(() => ({ ok: true, value: null }));
    const got: unknown[] = [];
    await commands.listen_install_progress((event) => got.push(event));
    expect(sent.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd: 'event.listen', args: { event: 'install-progress' } }]);
    emit('install-progress', { product_id: 'alpha', index: 1 });
    emit('install-progress', null);
    emit('other', 'ignored');
    expect(got).toEqual([{ product_id: 'alpha', index: 1 }, null]);
  });
});
