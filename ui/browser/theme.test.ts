import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { alpha_at, read_png } from './png';
import { browser_suite, ok, product, screenshot, settled } from './harness';

const suite = browser_suite();

// Puts `html` into a fixed box over the page, so the built style sheet styles it.
async function fixture(page: Page, html: string): Promise<void> {
  await page.evaluate((markup) => {
    const box = document.createElement('div');
    box.id = 'fixture';
    box.style.cssText = 'position:fixed;left:20px;top:60px;width:300px;z-index:100';
    box.innerHTML = markup;
    document.body.append(box);
  }, html);
}

const style = (page: Page, selector: string, property: string) =>
  page.locator(selector).evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), property);

// The computed form of a colour as the engine writes it, for comparing mixed colours.
const computed_colour = (page: Page, colour: string) =>
  page.evaluate((c) => {
    const probe = document.createElement('i');
    probe.style.color = c;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  }, colour);

describe('page shell', () => {
  test('the document shape of the built start page', async () => {
    const open = await suite.open({ rules: { list_products: ok([product()]) } });
    const head = await open.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]')?.getAttribute('content'),
      title: document.title,
      head: [...document.head.children].map((e) => `${e.tagName}:${e.getAttribute('type') ?? e.getAttribute('rel') ?? ''}:${e.hasAttribute('crossorigin')}`),
      inline: document.querySelectorAll('script:not([src]), style, [style]:not(#root *)').length,
    }));
    expect(head).toEqual({
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      title: 'Kolvane',
      head: ['META::false', 'META::false', 'TITLE::false', 'SCRIPT:module:true', 'LINK:stylesheet:true'],
      inline: 0,
    });
  });

  test('outside the frame the window stays transparent, and nothing can be selected', async () => {
    const open = await suite.open({ rules: { list_products: ok([product({ name: 'Alpha' })]) } });
    const { page } = open;
    await page.locator('.tile').waitFor();
    for (const selector of ['html', 'body', '#root']) {
      expect(await style(page, selector, 'background-color')).toBe('rgba(0, 0, 0, 0)');
      expect(await style(page, selector, 'background-image')).toBe('none');
    }
    expect(await style(page, '.frame', 'background-color')).toBe('rgb(15, 16, 19)');
    expect(await style(page, '.frame', 'border-radius')).toBe('14px');
    expect(await style(page, 'body', 'user-select')).toBe('none');
    await page.mouse.move(5, 20);
    await page.mouse.down();
    await page.mouse.move(870, 480, { steps: 5 });
    await page.mouse.up();
    expect(await page.evaluate(() => getSelection()?.toString())).toBe('');
  });
});

describe('window shape', () => {
  // The corners, and pixels just past the curve of the 14 px radius and of the frame's 1 px ring.
  const OUTSIDE = [
    [0, 0], [879, 0], [0, 499], [879, 499],
    [2, 2], [877, 2], [2, 497], [877, 497],
  ];

  test('the corners stay transparent with the panel and the resellers sheet open, as with them closed', async () => {
    const alpha = product({
      id: 'alpha',
      name: 'Alpha',
      resellers: [{ name: 'Shop', url: 'https://shop.example', payments: ['Card'] }],
    });
    const open = await suite.open({ rules: { list_products: ok([alpha]), get_versions: ok([]) } });
    const { page } = open;
    await page.locator('.tile').waitFor();
    const shots: [string, Buffer][] = [['closed', await screenshot(page, 'window-shape-closed.png')]];
    await page.locator('.tile').click();
    await settled(page, '.panel-layer');
    shots.push(['panel', await screenshot(page, 'window-shape-panel.png')]);
    await page.getByRole('button', { name: 'Resellers · 1' }).click();
    await settled(page, '.panel-layer');
    shots.push(['sheet', await screenshot(page, 'window-shape-sheet.png')]);

    for (const [state, shot] of shots) {
      const pixels = read_png(shot);
      expect([pixels.width, pixels.height]).toEqual([880, 500]);
      const corners = OUTSIDE.map(([x, y]) => alpha_at(pixels, x, y));
      expect(corners, state).toEqual(OUTSIDE.map(() => 0));
      // Inside the shape the window is opaque, to its very edge.
      for (const [x, y] of [[440, 250], [0, 250], [879, 250], [440, 0], [440, 499]]) {
        expect(alpha_at(pixels, x, y), `${state} at ${x},${y}`).toBe(255);
      }
    }
    // The frame's own colour, read back through every PNG row filter above it.
    const closed = read_png(shots[0][1]);
    const i = (495 * 880 + 440) * 4;
    expect([...closed.rgba.subarray(i, i + 4)]).toEqual([15, 16, 19, 255]);
  });
});

describe('component and accent classes', () => {
  test('accent-btn over btn-primary takes --pa in every state and keeps the rest', async () => {
    const open = await suite.open({ rules: { list_products: ok([]) } });
    const { page } = open;
    await fixture(
      page,
      `<div style="--pa:#ff0000"><button id="on" class="accent-btn btn-primary focus-ring">Go</button>
       <button id="off" class="accent-btn btn-primary focus-ring" disabled>Go</button></div>`,
    );
    expect(await style(page, '#on', 'background-color')).toBe('rgb(255, 0, 0)');
    expect(await style(page, '#on', 'height')).toBe('36px');
    expect(await style(page, '#on', 'width')).toBe('300px');
    expect(await style(page, '#on', 'color')).toBe('rgb(255, 255, 255)');
    expect(await style(page, '#off', 'background-color')).toBe(await computed_colour(page, 'color-mix(in srgb, #ff0000 38%, #131418)'));
    expect(await style(page, '#off', 'color')).toBe('rgba(255, 255, 255, 0.5)');
    expect(await style(page, '#off', 'cursor')).toBe('default');
    await page.locator('#on').hover();
    await expect
      .poll(() => style(page, '#on', 'background-color'))
      .toBe(await computed_colour(page, 'color-mix(in srgb, #ff0000 80%, #fff)'));
  });

  test('the focus ring shows on keyboard focus only, in the theme accent', async () => {
    const open = await suite.open({ rules: { list_products: ok([]) } });
    const { page } = open;
    await fixture(page, `<div style="--pa:#ff0000"><button id="a" class="btn-ghost focus-ring">A</button></div>`);
    await page.locator('#a').click();
    expect(await style(page, '#a', 'outline-style')).toBe('none');
    // Away and back with the keyboard.
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('a');
    // The outline colour is one of the button's colour transitions.
    await expect.poll(() => style(page, '#a', 'outline')).toBe('rgb(100, 112, 243) solid 2px');
    expect(await style(page, '#a', 'outline-offset')).toBe('2px');
  });

  test('the exit classes play their durations wherever they are used, not only in the panel', async () => {
    const open = await suite.open({ rules: { list_products: ok([]) } });
    const { page } = open;
    await fixture(
      page,
      `<div id="fade" class="animate-fade-out">F</div><div id="panel" class="animate-panel-out">P</div>
       <div id="sheet" class="animate-sheet-out">S</div>`,
    );
    const played = (selector: string) =>
      page.locator(selector).evaluate((e) => {
        const s = getComputedStyle(e);
        return [s.animationName, s.animationDuration, s.animationTimingFunction, s.animationFillMode, e.getAnimations().length];
      });
    expect(await played('#fade')).toEqual(['fade-out', '0.2s', 'ease', 'both', 1]);
    expect(await played('#panel')).toEqual(['panel-out', '0.2s', 'cubic-bezier(0.5, 0, 0.75, 0.4)', 'both', 1]);
    expect(await played('#sheet')).toEqual(['sheet-out', '0.18s', 'cubic-bezier(0.5, 0, 0.75, 0.4)', 'both', 1]);
  });

  test('the skeleton shimmer sweeps an oversized gradient every 1.4 s', async () => {
    const open = await suite.open();
    const { page } = open;
    await page.locator('.placeholder-featured').waitFor();
    const s = (p: string) => style(page, '.placeholder-featured', p);
    expect(await s('animation-name')).toBe('shimmer');
    expect(await s('animation-duration')).toBe('1.4s');
    expect(await s('animation-iteration-count')).toBe('infinite');
    expect(await s('background-size')).toBe('220% 100%');
    const frames = await page
      .locator('.placeholder-featured')
      .evaluate((e) => (e.getAnimations()[0].effect as KeyframeEffect).getKeyframes().map((k) => `${k.backgroundPositionX} ${k.backgroundPositionY}`));
    expect(frames).toEqual(['120% 0px', '-120% 0px']);
  });

  test('without hover, only the accent hover rules apply', async () => {
    const context = await suite.browser.newContext({ hasTouch: true, isMobile: true, viewport: { width: 880, height: 500 } });
    try {
      const page = await context.newPage();
      await page.addInitScript(() => {
        Object.defineProperty(window, '__KOLVANE_IPC__', { value: { post() {}, onmessage: null } });
      });
      await page.goto(`${suite.server.origin}/`, { waitUntil: 'domcontentloaded' });
      expect(await page.evaluate(() => matchMedia('(hover: hover)').matches)).toBe(false);
      await fixture(
        page,
        `<div style="--pa:#ff0000"><button id="ghost" class="btn-ghost">G</button>
         <button id="row" class="accent-row" style="border:1px solid">R</button></div>`,
      );
      const ghost = await style(page, '#ghost', 'background-color');
      const row = await style(page, '#row', 'background-color');
      await page.locator('#ghost').hover();
      expect(await style(page, '#ghost', 'background-color')).toBe(ghost);
      await page.locator('#row').hover();
      expect(await style(page, '#row', 'background-color')).not.toBe(row);
      expect(await style(page, '#row', 'background-color')).toBe(
        await computed_colour(page, 'color-mix(in srgb, #ff0000 17%, transparent)'),
      );
    } finally {
      await context.close();
    }
  });
});
