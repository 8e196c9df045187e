import { describe, expect, test } from 'vitest';
import type { BrowserContext } from 'playwright-core';
import { COMMUNITY_PICTURE_URL, TOOLTIP_DELAY_MS } from '../src/constants';
import { read_png, solid_png } from './png';
import {
  browser_suite,
  ok,
  product,
  rejected,
  screenshot,
  walk_focus,
  type OpenPage,
  type OpenOptions,
  type ProductFields,
} from './harness';

const suite = browser_suite({
  'blue.png': solid_png([100, 150, 200]),
  'orange.png': solid_png([200, 120, 40]),
  'red.png': solid_png([255, 0, 0]),
});

function main_view(products: ProductFields[], options: OpenOptions = {}) {
  return suite.open({ ...options, rules: { list_products: ok(products), ...options.rules } });
}

const box = async (open: OpenPage, selector: string) => (await open.page.locator(selector).boundingBox())!;

describe('loading', () => {
  test('shows the placeholder until the list arrives, then the grid', async () => {
    const open = await suite.open();
    const { page, ipc } = open;
    const call = await ipc.call('list_products');
    expect(call.args).toEqual({});
    await expect.poll(() => page.locator('.grid-placeholder .skeleton-shimmer').count()).toBe(3);
    expect(await page.locator('.grid-placeholder').getAttribute('aria-hidden')).toBe('true');
    expect(await box(open, '.placeholder-featured')).toMatchObject({ width: 300, height: 300 });

    const pics = suite.server.origin + '/pics/';
    await ipc.answer(call.id, [
      product({ id: 'alpha', name: 'Alpha', featured: true, image: pics + 'blue.png' }),
      product({ id: 'beta', name: 'Beta', image: pics + 'orange.png' }),
      product({ id: 'gamma', name: 'gamma' }),
    ]);
    await expect.poll(() => page.locator('.tile').count()).toBe(3);
    expect(await page.locator('.grid-placeholder').count()).toBe(0);
    const featured = page.locator('.tile-featured');
    expect(await featured.getAttribute('data-product-id')).toBe('alpha');
    expect(await box(open, '.tile-featured')).toMatchObject({ width: 300, height: 300 });
    expect(await box(open, '[data-product-id="beta"]')).toMatchObject({ width: 144, height: 144 });
    // Each tile's accent comes from its picture; a tile without one keeps the default.
    const accent = (id: string) =>
      page.locator(`[data-product-id="${id}"]`).evaluate((e) => e.style.getPropertyValue('--pa'));
    await expect.poll(() => accent('alpha')).toBe('#549ae0');
    await expect.poll(() => accent('beta')).toBe('#e27202');
    expect(await accent('gamma')).toBe('#6470f3');
    expect(await page.locator('[data-product-id="gamma"] .tile-initial').textContent()).toBe('G');
    expect(await page.locator('.tile img').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('alt')))).toEqual(['', '']);
    // Under the featured picture, its soft copy: drawn from the picture, hidden from readers.
    const soft = featured.locator('canvas.tile-backdrop');
    expect(await soft.getAttribute('aria-hidden')).toBe('true');
    await expect.poll(() => soft.evaluate((c: HTMLCanvasElement) => c.width > 1)).toBe(true);
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('.tile img')].every((i) => i.complete && i.naturalWidth > 0),
    );
    await screenshot(page, 'main-view.png');
  });

  test('a rejected list shows its text as received, and "Try again" loads again', async () => {
    const open = await suite.open();
    const { page, ipc } = open;
    const text = 'R2 list failed (503 Service Unavailable): <Error><Code>SlowDown</Code></Error>  & more';
    await ipc.reject((await ipc.call('list_products')).id, text);
    const error = page.locator('.load-error-text');
    await expect.poll(() => error.textContent()).toBe(text);
    expect(await error.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(229, 100, 110)');
    const again = page.getByRole('button', { name: 'Try again' });
    // Its own width, not the full width of btn-primary.
    expect((await again.boundingBox())!.width).toBeLessThan(200);

    await again.click();
    const second = await ipc.call('list_products', 1);
    await expect.poll(() => error.count()).toBe(0);
    expect(await page.locator('.grid-placeholder').count()).toBe(1);
    await ipc.answer(second.id, [product({ id: 'alpha' })]);
    await expect.poll(() => page.locator('.tile').count()).toBe(1);
  });

  test('an empty list shows the empty text and leaves the window alone', async () => {
    const { page, ipc } = await main_view([]);
    const empty = page.getByText('Nothing here yet. Add a folder with an info.json to the bucket.');
    await expect.poll(() => empty.count()).toBe(1);
    expect(await ipc.calls('window.inner_size')).toEqual([]);
    expect(await ipc.calls('window.set_size')).toEqual([]);
  });

  test('a rejected "is_unbranded" counts as false', async () => {
    const { page } = await main_view([product()], { rules: { is_unbranded: rejected('no') } });
    await expect.poll(() => page.getByRole('button', { name: 'Discord' }).count()).toBe(1);
  });
});

describe('grid layout', () => {
  test('seven products without a featured one: four columns, the last tile centred', async () => {
    const products = 'abcdefg'.split('').map((id) => product({ id }));
    const open = await main_view(products);
    await expect.poll(() => open.page.locator('.tile').count()).toBe(7);
    expect(await open.page.locator('.tile-featured').count()).toBe(0);
    const columns = await open.page
      .locator('.grid-column')
      .evaluateAll((cs) => cs.map((c) => [...c.querySelectorAll('.tile')].map((t) => t.getAttribute('data-product-id'))));
    expect(columns).toEqual([['a', 'b'], ['c', 'd'], ['e', 'f'], ['g']]);
    const column = await box(open, '.grid-column:last-child');
    const tile = await box(open, '[data-product-id="g"]');
    expect(column).toMatchObject({ width: 144, height: 300 });
    expect(tile.y + tile.height / 2).toBeCloseTo(column.y + column.height / 2, 0);
    // Columns and tiles keep the 12 px gap.
    const [c1, c2] = [await box(open, '.grid-column:nth-child(1)'), await box(open, '.grid-column:nth-child(2)')];
    expect(c2.x - (c1.x + c1.width)).toBeCloseTo(12, 1);
  });

  test('all three featured: the first is large, the others one column of regular tiles', async () => {
    const open = await main_view(['a', 'b', 'c'].map((id) => product({ id, featured: true })));
    await expect.poll(() => open.page.locator('.tile').count()).toBe(3);
    expect(await open.page.locator('.tile-featured').getAttribute('data-product-id')).toBe('a');
    expect(await open.page.locator('.grid-column .tile').evaluateAll((ts) => ts.map((t) => t.getAttribute('data-product-id')))).toEqual(['b', 'c']);
    const big = await box(open, '.tile-featured');
    const column = await box(open, '.grid-column');
    expect(column.x - (big.x + big.width)).toBeCloseTo(12, 1);
    expect(column.y).toBeCloseTo(big.y, 1);
  });

  test('a wide grid scrolls and its first tile stays reachable', async () => {
    const open = await main_view(Array.from({ length: 21 }, (_, i) => product({ id: `p${i}`, featured: i === 0 })));
    await expect.poll(() => open.page.locator('.tile').count()).toBe(21);
    const grid = open.page.locator('.grid');
    expect(await grid.evaluate((g) => g.scrollWidth > g.clientWidth)).toBe(true);
    expect((await box(open, '.tile-featured')).x).toBeGreaterThanOrEqual(0);
  });

  test('pictures that fail show the initial: 40 px on the featured tile, 22 px on a regular one', async () => {
    const missing = `${suite.server.origin}/pics/missing.png`;
    const open = await main_view([
      product({ id: 'a', name: 'atlas', featured: true, image: missing }),
      product({ id: 'b', name: 'bolt', image: missing }),
      product({ id: 'c', name: '', image: null }),
    ]);
    const initial = (id: string) => open.page.locator(`[data-product-id="${id}"] .tile-initial`);
    await expect.poll(() => initial('a').count()).toBe(1);
    await expect.poll(() => initial('b').count()).toBe(1);
    expect(await initial('a').textContent()).toBe('A');
    expect(await initial('a').evaluate((e) => getComputedStyle(e).fontSize)).toBe('40px');
    expect(await initial('b').evaluate((e) => getComputedStyle(e).fontSize)).toBe('22px');
    expect(await initial('c').textContent()).toBe('');
    expect(await open.page.locator('.tile img').count()).toBe(0);
    expect(await open.page.locator('[data-product-id="a"]').evaluate((e) => e.style.getPropertyValue('--pa'))).toBe('#6470f3');
  });

  test('a hovered tile lifts by 4 px and its "Open" pill takes the accent; pressed, it stays down', async () => {
    const open = await main_view([product({ id: 'a', name: 'Alpha', featured: true })]);
    const tile = open.page.locator('[data-product-id="a"]');
    const transform = () => tile.evaluate((t) => getComputedStyle(t).transform);
    await tile.hover();
    await expect.poll(transform).toBe('matrix(1, 0, 0, 1, 0, -4)');
    await expect
      .poll(() => tile.locator('.tile-open').evaluate((p) => getComputedStyle(p).backgroundColor))
      .toBe('rgb(100, 112, 243)');
    await open.page.mouse.down();
    await expect.poll(transform).toBe('none');
    await open.page.mouse.up();
  });

  test('a picture without anonymous cross-origin reading keeps the default accent', async () => {
    const open = await main_view([
      product({ id: 'closed', image: `${suite.server.other_origin}/private/red.png` }),
      product({ id: 'shared', image: `${suite.server.other_origin}/pics/red.png` }),
    ]);
    const accent = (id: string) =>
      open.page.locator(`[data-product-id="${id}"]`).evaluate((e) => e.style.getPropertyValue('--pa'));
    await expect.poll(() => accent('shared')).toBe('#ff0000');
    // The picture itself still shows; only its colour cannot be read.
    await open.page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('[data-product-id="closed"] img')].every((i) => i.complete && i.naturalWidth > 0),
    );
    expect(await accent('closed')).toBe('#6470f3');
    expect(await open.page.locator('[data-product-id="closed"] .tile-initial').count()).toBe(0);
  });
});

describe('tile tooltip', () => {
  test("a resting pointer shows the tile's name; opening its panel by press or key takes it away", async () => {
    const o = await main_view(
      [product({ id: 'a', name: 'Alpha Suite', featured: true }), product({ id: 'b', name: 'Beta' })],
      { fake_clock: true, rules: { get_versions: ok([]) } },
    );
    const { page } = o;
    const tip = page.locator('.tooltip');
    await page.locator('.tile').first().waitFor();
    await o.hold_clock();
    const a = await box(o, '[data-product-id="a"]');
    await page.mouse.move(a.x + 100, a.y + 100);
    await o.advance(TOOLTIP_DELAY_MS);
    await expect.poll(() => tip.count()).toBe(1);
    expect(await tip.textContent()).toBe('Alpha Suite');
    const t = (await tip.boundingBox())!;
    expect(t.y).toBeGreaterThan(a.y + 100);
    expect(await page.locator('[title]').count()).toBe(0);

    await page.mouse.down();
    expect(await tip.count()).toBe(0);
    await page.mouse.up();
    await page.getByRole('dialog').waitFor();
    await o.advance(2 * TOOLTIP_DELAY_MS);
    expect(await tip.count()).toBe(0);
    await page.keyboard.press('Escape');
    await o.advance(210);
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

    const b = await box(o, '[data-product-id="b"]');
    await page.mouse.move(b.x + 20, b.y + 20);
    await o.advance(TOOLTIP_DELAY_MS);
    await expect.poll(() => tip.textContent()).toBe('Beta');
    // The focus came back to tile a; Enter opens its panel and the tooltip goes.
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor();
    expect(await tip.count()).toBe(0);
  });
});

describe('window fitting', () => {
  const thirteen = Array.from({ length: 13 }, (_, i) => product({ id: `p${i}`, featured: i === 0 }));

  test.each([
    { name: 'widens to the grid', products: thirteen, rules: {}, expected: { width: 1300, height: 500 } },
    {
      name: 'capped by the monitor, height kept in logical pixels',
      products: [...thirteen, ...thirteen.map((p) => ({ ...p, id: `${p.id}-bis`, featured: false }))],
      rules: {
        'window.inner_size': ok({ width: 1100, height: 627 }),
        'window.scale_factor': ok(1.25),
        'window.current_monitor': ok({ width: 1920, height: 1080, scale_factor: 1.25 }),
      },
      expected: { width: 1504, height: 502 },
    },
    {
      name: 'without a monitor the cap is 1400',
      products: [...thirteen, ...thirteen.map((p) => ({ ...p, id: `${p.id}-bis`, featured: false }))],
      rules: { 'window.current_monitor': ok(null) },
      expected: { width: 1400, height: 500 },
    },
    { name: 'a window of 719 px keeps its width', products: thirteen.slice(0, 5), rules: { 'window.inner_size': ok({ width: 719, height: 500 }) }, expected: null },
    { name: 'a failing size query ends the fitting', products: thirteen, rules: { 'window.scale_factor': rejected('window.scale_factor not allowed') }, expected: null },
  ])('$name', async ({ products, rules, expected }) => {
    const { page, ipc } = await main_view(products, { rules });
    await expect.poll(() => page.locator('.tile').count()).toBe(products.length);
    for (const op of ['window.inner_size', 'window.scale_factor', 'window.current_monitor']) {
      await expect.poll(async () => (await ipc.calls(op)).length).toBe(1);
    }
    if (expected) {
      const call = await ipc.call('window.set_size');
      expect(call.args).toEqual(expected);
    } else {
      // The fitting either stopped or answered; a last look after the page is idle.
      await page.evaluate(() => new Promise((ok) => setTimeout(ok, 100)));
      expect(await ipc.calls('window.set_size')).toEqual([]);
    }
  });
});

describe('title bar', () => {
  test('buttons call the window and the community link; the bar and title move the window', async () => {
    const { page, ipc } = await main_view([product()]);
    const labels = await page.locator('.title-buttons button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
    expect(labels).toEqual(['Discord', 'Minimize', 'Close']);
    expect(await page.locator('.title-buttons button').evaluateAll((bs) => bs.map((b) => b.textContent))).toEqual(['', '−', '✕']);
    expect(await page.locator('.title').textContent()).toBe('Kolvane');
    const drag = await page.locator('[data-kolvane-drag-region]').evaluateAll((es) => es.map((e) => e.className));
    expect(drag).toEqual(['title-bar', 'title']);

    await page.getByRole('button', { name: 'Discord' }).click();
    const url = (await ipc.call('open_url')).args.url as string;
    expect(url.startsWith('https://')).toBe(true);
    await page.getByRole('button', { name: 'Minimize' }).click();
    await ipc.call('window.minimize');
    await page.getByRole('banner').getByRole('button', { name: 'Close' }).click();
    await ipc.call('window.close');
  });

  const answer_picture = (answer: { status: number; body?: Buffer } | 'offline') => async (context: BrowserContext) => {
    await context.route(COMMUNITY_PICTURE_URL, (route) =>
      answer === 'offline' ? route.abort('internetdisconnected') : route.fulfill({ ...answer, contentType: 'image/png' }),
    );
  };

  test.each([
    { name: 'a picture route that answers 404 shows the drawn glyph', answer: { status: 404 }, glyph: true },
    { name: 'offline the button shows the drawn glyph', answer: 'offline' as const, glyph: true },
    { name: 'a picture that loads shows the picture', answer: { status: 200, body: solid_png([255, 0, 0], 17) }, glyph: false },
  ])('$name', async ({ answer, glyph }) => {
    const { page } = await main_view([product()], { routes: answer_picture(answer) });
    const button = page.getByRole('button', { name: 'Discord' });
    if (glyph) {
      await expect.poll(() => button.locator('svg.community-glyph').count()).toBe(1);
      expect(await button.locator('img').count()).toBe(0);
      expect(await button.locator('svg').getAttribute('aria-hidden')).toBe('true');
      expect(await button.textContent()).toBe('');
      // 17 px, centred in the 30 px button, in the grey of the minimize button's sign.
      const outer = (await button.boundingBox())!;
      const inner = (await button.locator('svg').boundingBox())!;
      expect([inner.width, inner.height]).toEqual([17, 17]);
      expect(inner.x - outer.x).toBeCloseTo(outer.x + outer.width - (inner.x + inner.width), 0);
      const colour = (label: string) =>
        page.getByRole('button', { name: label }).evaluate((b) => getComputedStyle(b).color);
      expect(await colour('Discord')).toBe(await colour('Minimize'));
    } else {
      await page.waitForFunction(() => {
        const img = document.querySelector<HTMLImageElement>('.title-button.community img');
        return !!img && img.complete && img.naturalWidth > 0;
      });
      expect(await button.locator('svg').count()).toBe(0);
    }
    // Either way something is drawn inside the border: not an empty box.
    const shot = read_png(await button.screenshot({ omitBackground: true }));
    let lit = 0;
    for (let y = 6; y < shot.height - 6; y++) {
      for (let x = 6; x < shot.width - 6; x++) {
        const i = (y * shot.width + x) * 4;
        if (Math.max(shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]) > 100) lit++;
      }
    }
    expect(lit).toBeGreaterThan(20);
  });

  test('without branding the community button is absent and minimize comes first', async () => {
    const { page } = await main_view([product()], { rules: { is_unbranded: ok(true) } });
    await expect.poll(() => page.locator('.title-buttons button').count()).toBe(2);
    const first = page.locator('.title-buttons button').first();
    expect(await first.getAttribute('aria-label')).toBe('Minimize');
    expect(await first.evaluate((b) => getComputedStyle(b).marginLeft)).toBe('4px');
  });
});

describe('sixty products', () => {
  const sixty = Array.from({ length: 60 }, (_, i) => product({ id: `p${i}`, featured: i === 0 }));

  test('Tab reaches every control with its ring in full and wraps round, with no stop in between', async () => {
    const { page } = await main_view(sixty);
    await expect.poll(() => page.locator('.tile').count()).toBe(60);
    const tiles = sixty.map((p) => p.id);
    expect(await walk_focus(page, 'Tab', 64)).toEqual(['Discord', 'Minimize', 'Close', ...tiles, 'Discord']);
    expect(await walk_focus(page, 'Shift+Tab', 2)).toEqual(['p59', 'p58']);
    // The grid scrolled to the last tiles on the way; back at the first one, its ring is whole too.
    expect(await page.locator('.grid').evaluate((g) => g.scrollLeft)).toBeGreaterThan(0);
    expect(await walk_focus(page, 'Tab', 2)).toEqual(['p59', 'Discord']);
    expect(await walk_focus(page, 'Tab', 4)).toEqual(['Minimize', 'Close', 'p0', 'p1']);
  });

  test('the vertical wheel scrolls the grid sideways, both ways', async () => {
    const { page } = await main_view(sixty);
    const grid = page.locator('.grid');
    await expect.poll(() => page.locator('.tile').count()).toBe(60);
    const left = () => grid.evaluate((g) => g.scrollLeft);
    const g = (await grid.boundingBox())!;
    await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
    await page.mouse.wheel(0, 300);
    await expect.poll(left).toBe(300);
    await page.mouse.wheel(0, -100);
    await expect.poll(left).toBe(200);
    // Past the end it stops there.
    await page.mouse.wheel(0, 100_000);
    await expect.poll(left).toBe(await grid.evaluate((g) => g.scrollWidth - g.clientWidth));
  });
});
