import { createServer, type Server } from 'node:http';
import { access, mkdir, readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { ProductEntry } from '../src/types';
import { chromium_options } from './chromium.mjs';

export const DIST = resolve(process.env.KOLVANE_DIST_DIR ?? resolve(import.meta.dirname, '../../dist'));
export const ARTIFACTS = resolve(import.meta.dirname, '../artifacts');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export interface StaticServer {
  origin: string;
  // Same server under another host name: a different origin for cross-origin pictures.
  other_origin: string;
  // Pictures served with (under /pics/) or without (under /private/) anonymous CORS reading.
  pictures: Map<string, Buffer>;
  close(): Promise<void>;
}

// Serves the built page and the test pictures on loopback.
export async function start_server(): Promise<StaticServer> {
  await access(join(DIST, 'index.html')).catch(() => {
    throw new Error(`no built page in ${DIST}: run "npm run build" in ui/ first`);
  });
  const pictures = new Map<string, Buffer>();
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const picture = /^\/(pics|private)\/(.+)$/.exec(path);
    if (picture) {
      const body = pictures.get(picture[2]);
      if (!body) return void res.writeHead(404).end();
      const headers: Record<string, string> = { 'content-type': 'image/png', 'cache-control': 'no-store' };
      if (picture[1] === 'pics') headers['access-control-allow-origin'] = '*';
      return void res.writeHead(200, headers).end(body);
    }
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST)) return void res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    other_origin: `http://localhost:${port}`,
    pictures,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export function launch_browser(): Promise<Browser> {
  return chromium.launch(chromium_options());
}

export type Rule = { ok: true; value: unknown } | { ok: false; error: unknown };
export interface Message {
  kind: string;
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export const ok = (value: unknown): Rule => ({ ok: true, value });
export const rejected = (error: unknown): Rule => ({ ok: false, error });

// Answers given at once unless a test overrides them; a command without a rule waits for the test.
export const DEFAULT_RULES: Record<string, Rule> = {
  is_unbranded: ok(false),
  'event.listen': ok(null),
  'event.unlisten': ok(null),
  'window.inner_size': ok({ width: 880, height: 500 }),
  'window.scale_factor': ok(1),
  'window.current_monitor': ok({ width: 1920, height: 1080, scale_factor: 1 }),
  'window.set_size': ok(null),
  'window.minimize': ok(null),
  'window.close': ok(null),
  open_url: ok(null),
  open_product_folder: ok(null),
};

interface IpcControl {
  log: Message[];
  rules: Record<string, Rule>;
  listening: Set<string>;
  answer(id: number, rule: Rule): void;
  emit(event: string, payload: unknown): boolean;
}

declare global {
  interface Window {
    __ipc: IpcControl;
  }
}

// Runs in the page before its scripts: the stand-in for the shell's injected bridge object.
function scripted_ipc(rules: Record<string, Rule>) {
  const log: Message[] = [];
  const listening = new Set<string>();
  const ipc = {
    onmessage: null as ((text: string) => void) | null,
    post(text: string) {
      const message = JSON.parse(text) as Message;
      log.push(message);
      if (message.cmd === 'event.listen') listening.add(String(message.args.event));
      if (message.cmd === 'event.unlisten') listening.delete(String(message.args.event));
      const rule = control.rules[message.cmd];
      if (rule) control.answer(message.id, rule);
    },
  };
  // Microtasks, not timers: answers must arrive while a test holds the page's clock.
  const deliver = (message: unknown) =>
    void Promise.resolve().then(() => ipc.onmessage?.(JSON.stringify(message)));
  const control: IpcControl = {
    log,
    rules,
    listening,
    answer: (id, rule) => deliver({ kind: 'answer', id, ...rule }),
    emit(event, payload) {
      if (!listening.has(event)) return false;
      deliver({ kind: 'event', event, payload });
      return true;
    },
  };
  Object.defineProperty(window, '__KOLVANE_IPC__', { value: ipc });
  window.__ipc = control;
}

export class ScriptedIpc {
  constructor(private readonly page: Page) {}

  log(): Promise<Message[]> {
    return this.page.evaluate(() => window.__ipc.log.map((m) => ({ ...m })));
  }

  async calls(cmd: string): Promise<Message[]> {
    return (await this.log()).filter((m) => m.cmd === cmd);
  }

  // The nth call (0-based) of cmd, once the page has made it.
  async call(cmd: string, nth = 0): Promise<Message> {
    await expect.poll(async () => (await this.calls(cmd)).length).toBeGreaterThan(nth);
    return (await this.calls(cmd))[nth];
  }

  answer(id: number, value: unknown): Promise<void> {
    return this.page.evaluate(([i, v]) => window.__ipc.answer(i as number, { ok: true, value: v }), [
      id,
      value,
    ]);
  }

  reject(id: number, error: unknown): Promise<void> {
    return this.page.evaluate(([i, e]) => window.__ipc.answer(i as number, { ok: false, error: e }), [
      id,
      error,
    ]);
  }

  set_rule(cmd: string, rule: Rule | null): Promise<void> {
    return this.page.evaluate(
      ([c, r]) => {
        if (r) window.__ipc.rules[c as string] = r as Rule;
        else delete window.__ipc.rules[c as string];
      },
      [cmd, rule] as const,
    );
  }

  async emit(event: string, payload: unknown): Promise<void> {
    const delivered = await this.page.evaluate(([e, p]) => window.__ipc.emit(e as string, p), [
      event,
      payload,
    ]);
    expect(delivered, `page listens to ${event}`).toBe(true);
  }

  listening(event: string): Promise<boolean> {
    return this.page.evaluate((e) => window.__ipc.listening.has(e), event);
  }
}

export interface OpenOptions {
  rules?: Record<string, Rule | null | undefined>;
  viewport?: { width: number; height: number };
  fake_clock?: boolean;
  // Extra routes for the page's requests, set up before it loads; they win over the default ones.
  routes?: (context: BrowserContext) => Promise<void>;
  // The rendering path the window tells the page before its scripts run (unset: accelerated).
  rendering?: 'software';
}

export interface OpenPage {
  context: BrowserContext;
  page: Page;
  ipc: ScriptedIpc;
  errors: string[];
  // Stops the page's clock; from then on only advance() moves it.
  hold_clock(): Promise<void>;
  advance(ms: number): Promise<void>;
  close(): Promise<void>;
}

export async function open_page(
  browser: Browser,
  server: StaticServer,
  options: OpenOptions = {},
): Promise<OpenPage> {
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 880, height: 500 } });
  // Tests stay on loopback: the fixed outside links (the community picture) fail at once.
  await context.route(/^https:/, (route) => route.abort());
  await options.routes?.(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const rules: Record<string, Rule> = { ...DEFAULT_RULES };
  for (const [cmd, rule] of Object.entries(options.rules ?? {})) {
    if (rule) rules[cmd] = rule;
    else delete rules[cmd];
  }
  if (options.fake_clock) await page.clock.install();
  await page.addInitScript(scripted_ipc, rules);
  if (options.rendering) {
    // The window's engine runs it once the root element exists; Chromium runs it before.
    await page.addInitScript((path) => {
      const mark = () => {
        if (!document.documentElement) return false;
        document.documentElement.dataset.rendering = path;
        return true;
      };
      if (mark()) return;
      const observer = new MutationObserver(() => {
        if (mark()) observer.disconnect();
      });
      observer.observe(document, { childList: true });
    }, options.rendering);
  }
  await page.goto(`${server.origin}/`, { waitUntil: 'domcontentloaded' });
  return {
    context,
    page,
    ipc: new ScriptedIpc(page),
    errors,
    async hold_clock() {
      // The page's time moves on while we ask for it: aim a little ahead, again if overtaken.
      for (let attempt = 0; ; attempt++) {
        const now = await page.evaluate(() => Date.now());
        try {
          return await page.clock.pauseAt(now + 50);
        } catch (e) {
          if (attempt === 5) throw e;
        }
      }
    },
    advance: (ms) => page.clock.runFor(ms),
    close: () => context.close(),
  };
}

export interface BrowserSuite {
  readonly browser: Browser;
  readonly server: StaticServer;
  // open_page whose page is checked for page errors and closed after the test; the last one counts.
  open(options?: OpenOptions): Promise<OpenPage>;
  // Leaves a page the test closed itself out of that check.
  forget(): void;
}

// One browser and one server for a test file, serving `pictures`, and the page check after every test.
export function browser_suite(pictures: Record<string, Buffer> = {}): BrowserSuite {
  let browser: Browser | undefined;
  let server: StaticServer | undefined;
  let current: OpenPage | undefined;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launch_browser(), start_server()]);
    for (const [name, body] of Object.entries(pictures)) server.pictures.set(name, body);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    expect(current?.errors ?? []).toEqual([]);
    await current?.close();
    current = undefined;
  });
  return {
    get browser() {
      return browser!;
    },
    get server() {
      return server!;
    },
    async open(options) {
      current = await open_page(browser!, server!, options);
      return current;
    },
    forget() {
      current = undefined;
    },
  };
}

// Resolves once every finite animation of the element and its subtree has finished.
export async function settled(page: Page, selector: string): Promise<void> {
  await page.locator(selector).evaluate((e) =>
    Promise.all(
      e
        .getAnimations({ subtree: true })
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
}

// Keeps the shot in ARTIFACTS and returns it; what the page leaves unpainted stays transparent.
export async function screenshot(page: Page, name: string): Promise<Buffer> {
  await mkdir(ARTIFACTS, { recursive: true });
  return page.screenshot({ path: join(ARTIFACTS, name), omitBackground: true });
}

// A product record as the native side sends it.
export type ProductFields = ProductEntry;

let product_counter = 0;

export function product(fields: Partial<ProductFields> = {}): ProductFields {
  const id = fields.id ?? `product-${++product_counter}`;
  return {
    id,
    name: id,
    image: null,
    featured: false,
    order: 9223372036854775807,
    store: null,
    resellers: [],
    ...fields,
  };
}

export interface FocusReport {
  // aria-label, product id, version path or text of the focused element; null when nothing is focused.
  name: string | null;
  // An enabled button, link or form control: something a press acts on.
  control: boolean;
  // A keyboard focus ring of at least 2 px is drawn.
  ring: boolean;
  // How far the ring reaches past the edge of the window or of an ancestor that clips it (0: it shows in full).
  cut: number;
}

// What the keyboard focus is on, and whether its ring shows in full.
export function focus_report(page: Page): Promise<FocusReport> {
  return page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return { name: null, control: false, ring: false, cut: 0 };
    const s = getComputedStyle(e);
    const name =
      e.getAttribute('aria-label') ??
      e.dataset.productId ??
      e.dataset.versionPath ??
      e.querySelector('.card-name')?.textContent ??
      e.textContent;
    const control = e.matches('button:enabled, a[href], input:enabled, select:enabled, textarea:enabled');
    const width = parseFloat(s.outlineWidth);
    const ring = e.matches(':focus-visible') && s.outlineStyle !== 'none' && width >= 2;
    const reach = ring ? parseFloat(s.outlineOffset) + width : 0;
    const r = e.getBoundingClientRect();
    const [left, top, right, bottom] = [r.left - reach, r.top - reach, r.right + reach, r.bottom + reach];
    let cut = Math.max(0, -left, -top, right - innerWidth, bottom - innerHeight);
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (as.overflowX === 'visible' && as.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      const [l, t] = [b.left + a.clientLeft, b.top + a.clientTop];
      cut = Math.max(cut, l - left, t - top, right - (l + a.clientWidth), bottom - (t + a.clientHeight));
    }
    // In whole pixels: fractional layout and whole-pixel scroll offsets leave crumbs below half a pixel.
    return { name, control, ring, cut: Math.round(cut) };
  });
}

// Presses `key` `times` times; after each press the focus must be on a control whose ring shows in full.
export async function walk_focus(page: Page, key: string, times: number): Promise<(string | null)[]> {
  const names: (string | null)[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    const now = await focus_report(page);
    expect(now, `after ${key} ${i + 1}`).toEqual({ name: now.name, control: true, ring: true, cut: 0 });
    names.push(now.name);
  }
  return names;
}
