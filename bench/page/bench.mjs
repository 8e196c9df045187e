// Prints the page's asset sizes against their budgets and the reference bundle, and the time
// from navigation to the painted grid of 60 products against a blank page's first frame.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { readdir, readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium_options } from '../../ui/browser/chromium.mjs';

const here = import.meta.dirname;
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const dist = resolve(option('--dist', join(here, '../../dist')));
const runs = Number(option('--runs', '10'));
const { chromium } = createRequire(join(here, '../../ui/package.json'))('playwright-core');

const BUDGET = { '.js': 40 * 1024, '.css': 20 * 1024 };
const REFERENCE = { '.js': 175_006, '.css': 39_011 };
const PRODUCTS = 60;

async function sizes() {
  const assets = await readdir(join(dist, 'assets'));
  let over = false;
  for (const kind of ['.js', '.css']) {
    const files = assets.filter((f) => extname(f) === kind);
    if (files.length !== 1) throw new Error(`expected one ${kind} asset in ${dist}/assets, found ${files.length}`);
    const { size } = await stat(join(dist, 'assets', files[0]));
    const fits = size <= BUDGET[kind];
    over ||= !fits;
    console.log(
      `${kind === '.js' ? 'script bundle' : 'style sheet  '} ${String(size).padStart(7)} bytes` +
        `  budget ${BUDGET[kind]} (${((size / BUDGET[kind]) * 100).toFixed(1)}%)` +
        `  vs reference ${REFERENCE[kind]}: ${(size / REFERENCE[kind]).toFixed(3)}x  ${fits ? 'ok' : 'OVER BUDGET'}`,
    );
  }
  return !over;
}

const REFERENCE_HTML =
  '<!doctype html><html><head><script type="module" src="/reference.js"></script></head><body><div id="root"></div></body></html>';
const REFERENCE_JS = 'requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = performance.now(); }));';

function serve() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/reference.html') return void res.writeHead(200, { 'content-type': 'text/html' }).end(REFERENCE_HTML);
    if (path === '/reference.js') return void res.writeHead(200, { 'content-type': 'text/javascript' }).end(REFERENCE_JS);
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist)) return void res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Runs in the page: a bridge that answers at once, and a mark when the full grid has been painted.
function scripted_page(count) {
  const products = Array.from({ length: count }, (_, i) => ({
    id: `product-${i}`,
    name: `Product ${i}`,
    image: null,
    featured: i === 0,
    order: i,
    store: null,
    resellers: [],
  }));
  const answers = {
    is_unbranded: false,
    list_products: products,
    'window.inner_size': { width: 880, height: 500 },
    'window.scale_factor': 1,
    'window.current_monitor': { width: 1920, height: 1080, scale_factor: 1 },
  };
  const ipc = {
    onmessage: null,
    post(text) {
      const m = JSON.parse(text);
      const value = answers[m.cmd] ?? null;
      Promise.resolve().then(() => ipc.onmessage?.(JSON.stringify({ kind: 'answer', id: m.id, ok: true, value })));
    },
  };
  Object.defineProperty(window, '__KOLVANE_IPC__', { value: ipc });
  const wait = () => {
    if (document.querySelectorAll('.tile').length === count) {
      requestAnimationFrame(() => {
        window.__painted = performance.now();
      });
    } else requestAnimationFrame(wait);
  };
  requestAnimationFrame(wait);
}

async function measure(browser, url, init) {
  const context = await browser.newContext({ viewport: { width: 880, height: 500 } });
  try {
    const page = await context.newPage();
    if (init) await page.addInitScript(init, PRODUCTS);
    await page.goto(url);
    await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 30000 });
    return await page.evaluate(() => window.__painted);
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const within_budget = await sizes();
const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch(chromium_options());
try {
  const grid = [];
  const blank = [];
  await measure(browser, `${origin}/`, scripted_page); // warm-up
  for (let i = 0; i < runs; i++) {
    grid.push(await measure(browser, `${origin}/`, scripted_page));
    blank.push(await measure(browser, `${origin}/reference.html`, null));
  }
  const g = median(grid);
  const b = median(blank);
  console.log(
    `grid of ${PRODUCTS} painted ${g.toFixed(1)} ms after navigation (median of ${runs})` +
      `; blank page first frame ${b.toFixed(1)} ms; ratio ${(g / b).toFixed(2)}x`,
  );
} finally {
  await browser.close();
  server.close();
}
process.exitCode = within_budget ? 0 : 1;
