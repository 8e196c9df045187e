import { describe, expect, test } from 'vitest';
import {
  browser_suite,
  ok,
  product,
  rejected,
  screenshot,
  settled,
  type OpenOptions,
  type OpenPage,
} from './harness';

const suite = browser_suite();

const RESELLERS = [
  { name: 'Four Ways', url: 'https://four.example/buy', payments: ['Card', 'Bank', 'Voucher', 'Cash'] },
  { name: 'Three Ways', url: 'https://three.example', payments: ['Card', 'PayPal', 'Crypto'] },
  { name: 'No Ways', url: 'https://none.example', payments: [] },
  { name: 'A reseller with a very long name that cannot fit', url: 'https://long.example', payments: ['Card'] },
];

// The panel of a product with `resellers`, its sheet shown.
async function open_sheet(resellers = RESELLERS, options: OpenOptions = {}) {
  const products = [product({ id: 'alpha', name: 'Alpha', resellers })];
  const open = await suite.open({
    ...options,
    rules: { list_products: ok(products), get_versions: ok([]), ...options.rules },
  });
  await open.page.locator('[data-product-id="alpha"]').click();
  await open.page.getByRole('button', { name: `Resellers · ${resellers.length}` }).click();
  await open.page.getByRole('complementary', { name: 'Resellers' }).waitFor();
  return open;
}

const cards = (o: OpenPage) => o.page.locator('.reseller-card');

describe('resellers sheet', () => {
  test('cards show the name, up to three chips and a "+n" chip, with tooltips', async () => {
    const o = await open_sheet();
    expect(await cards(o).locator('.card-name').allTextContents()).toEqual(RESELLERS.map((r) => r.name));
    const chips = (i: number) => cards(o).nth(i).locator('.pay-chip');
    expect(await chips(0).allInnerTexts()).toEqual(['CARD', 'BANK', 'VOUCHER', '+1']);
    expect(await chips(0).nth(3).getAttribute('title')).toBe('Cash');
    expect(await cards(o).nth(0).getAttribute('title')).toBe('Card · Bank · Voucher · Cash');
    expect(await chips(1).allInnerTexts()).toEqual(['CARD', 'PAYPAL', 'CRYPTO']);
    expect(await chips(2).count()).toBe(0);
    expect(await cards(o).nth(2).getAttribute('title')).toBeNull();
    // A long name is cut; the chips keep their size.
    const name = cards(o).nth(3).locator('.card-name');
    expect(await name.evaluate((n) => n.scrollWidth > n.clientWidth)).toBe(true);
    expect(await o.page.locator('.sheet-title').innerText()).toBe('RESELLERS');
    await settled(o.page, '.panel-layer');
    await screenshot(o.page, 'resellers-sheet.png');
  });

  test('cards come in one after another, 30 ms apart', async () => {
    const o = await open_sheet();
    const delays = await cards(o).evaluateAll((cs) => cs.map((c) => getComputedStyle(c).animationDelay));
    expect(delays).toEqual(['0s', '0.03s', '0.06s', '0.09s']);
    expect(await cards(o).first().evaluate((c) => getComputedStyle(c).animationName)).toBe('row-in');
    expect(await o.page.locator('.sheet').evaluate((s) => getComputedStyle(s).animationName)).toBe('sheet-in');
  });

  test('pressing a card opens its link and leaves the sheet open, even when refused', async () => {
    const o = await open_sheet(RESELLERS, { rules: { open_url: rejected('Only https URLs are allowed') } });
    await cards(o).nth(0).click();
    expect((await o.ipc.call('open_url')).args).toEqual({ url: 'https://four.example/buy' });
    await cards(o).nth(1).click();
    expect((await o.ipc.call('open_url', 1)).args).toEqual({ url: 'https://three.example' });
    expect(await o.page.locator('.sheet').getAttribute('class')).toContain('animate-sheet-in');
  });

  test('the close button and the panel button both close the sheet after 180 ms', async () => {
    const o = await open_sheet(RESELLERS, { fake_clock: true });
    await o.hold_clock();
    const sheet = o.page.locator('.sheet');
    const toggle = o.page.getByRole('button', { name: 'Resellers · 4' });
    expect(await toggle.getAttribute('aria-expanded')).toBe('true');
    await expect.poll(() => toggle.evaluate((b) => getComputedStyle(b).backgroundColor)).toBe('rgba(255, 255, 255, 0.1)');

    await o.page.getByRole('button', { name: 'Close resellers' }).click();
    expect(await sheet.getAttribute('class')).toContain('animate-sheet-out');
    expect(await sheet.evaluate((s) => getComputedStyle(s).pointerEvents)).toBe('none');
    await o.advance(179);
    expect(await sheet.count()).toBe(1);
    await o.advance(1);
    await expect.poll(() => sheet.count()).toBe(0);
    expect(await o.page.getByRole('dialog').count()).toBe(1);

    await toggle.click();
    await sheet.waitFor();
    await toggle.click();
    expect(await sheet.getAttribute('class')).toContain('animate-sheet-out');
    await o.advance(180);
    await expect.poll(() => sheet.count()).toBe(0);
  });

  test('closing the panel plays the sheet exit and takes the sheet along', async () => {
    const o = await open_sheet(RESELLERS, { fake_clock: true });
    await o.hold_clock();
    await o.page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
    expect(await o.page.locator('.sheet').getAttribute('class')).toContain('animate-sheet-out');
    await o.advance(180);
    expect(await o.page.locator('.sheet').count()).toBe(1);
    await o.advance(30);
    await expect.poll(() => o.page.locator('.sheet').count()).toBe(0);
    expect(await o.page.getByRole('dialog').count()).toBe(0);
  });

  test('many cards scroll inside the sheet while its header stays', async () => {
    const many = Array.from({ length: 30 }, (_, i) => ({ name: `Shop ${i}`, url: `https://shop${i}.example`, payments: ['Card'] }));
    const o = await open_sheet(many);
    await settled(o.page, '.sheet');
    const sheet = (await o.page.locator('.sheet').boundingBox())!;
    expect(sheet.height).toBeLessThanOrEqual(500 - 16);
    expect(sheet.y + sheet.height).toBeCloseTo(500 - 8, 0);
    expect(sheet.x).toBeCloseTo(8, 0);
    const list = o.page.locator('.sheet-list');
    expect(await list.evaluate((l) => l.scrollHeight > l.clientHeight)).toBe(true);
    const header = (await o.page.locator('.sheet-header').boundingBox())!;
    await list.evaluate((l) => l.scrollTo(0, l.scrollHeight));
    expect(await o.page.locator('.sheet-header').boundingBox()).toEqual(header);
    expect(await list.evaluate((l) => l.scrollTop)).toBeGreaterThan(0);
  });
});
