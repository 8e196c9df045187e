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

  test('chips wrap inside the padding and the name keeps its head, however many payments', async () => {
    const crowded = [
      { name: 'Solo Shop', url: 'https://solo.example', payments: ['Card'] },
      { name: 'Cobalt Keys', url: 'https://cobalt.example', payments: ['PayPal', 'Bank transfer', 'Cryptocurrency'] },
      { name: 'Delta Market', url: 'https://delta.example', payments: ['Card', 'Bank transfer', 'Gift voucher', 'Cash', 'Crypto'] },
      { name: 'Ox', url: 'https://ox.example', payments: ['Credit card', 'Bank transfer', 'Gift voucher', 'Cash'] },
      { name: 'Echo', url: 'https://echo.example', payments: ['A payment method with a very long name indeed'] },
    ];
    const o = await open_sheet(crowded);
    await settled(o.page, '.sheet');
    const measured = await cards(o).evaluateAll((cs) =>
      cs.map((card) => {
        const name = card.querySelector<HTMLElement>('.card-name')!;
        const chips = [...card.querySelectorAll<HTMLElement>('.pay-chip')].map((c) => c.getBoundingClientRect());
        // The width of the name's first six characters as laid out, cut or not.
        const head = document.createRange();
        head.setStart(name.firstChild!, 0);
        head.setEnd(name.firstChild!, Math.min(6, name.textContent!.length));
        const box = card.getBoundingClientRect();
        return {
          card: { left: box.left, right: box.right, top: box.top, bottom: box.bottom, height: box.height },
          name: name.getBoundingClientRect().width,
          name_right: name.getBoundingClientRect().right,
          head: head.getBoundingClientRect().width,
          cut: name.scrollWidth > name.clientWidth,
          chips_left: Math.min(...chips.map((c) => c.left)),
          chips_right: Math.max(...chips.map((c) => c.right)),
          chips_bottom: Math.max(...chips.map((c) => c.bottom)),
          chip_rows: new Set(chips.map((c) => Math.round(c.top))).size,
        };
      }),
    );
    const [solo, cobalt, delta, ox, echo] = measured;
    for (const m of measured) {
      // At least the first six characters (the whole name when shorter) stay readable.
      expect(m.name).toBeGreaterThanOrEqual(m.head - 0.5);
      // 1 px border and 12 px padding on the right; the chips never reach into them, nor into the name.
      expect(m.chips_right).toBeLessThanOrEqual(m.card.right - 13 + 0.5);
      expect(m.chips_left).toBeGreaterThanOrEqual(m.name_right + 8 - 0.5);
      expect(m.chips_bottom).toBeLessThanOrEqual(m.card.bottom - 11 + 0.5);
    }
    expect(solo.chip_rows).toBe(1);
    expect(solo.cut).toBe(false);
    // Chips that do not fit beside the head wrap, and their card grows to hold them.
    for (const m of [cobalt, delta, ox]) {
      expect(m.chip_rows).toBeGreaterThan(1);
      expect(m.card.height).toBeGreaterThan(solo.card.height);
    }
    expect(cobalt.cut && delta.cut).toBe(true);
    // A short name stays whole beside wrapped chips.
    expect(ox.cut).toBe(false);
    // A single chip wider than the room left is cut, not pushed out of the card.
    expect(echo.chip_rows).toBe(1);
    expect(await cards(o).nth(2).locator('.pay-chip').allInnerTexts()).toEqual(['CARD', 'BANK TRANSFER', 'GIFT VOUCHER', '+2']);
    // The hidden head that holds the name's room is not read out.
    const names = o.page.getByRole('button', { name: 'Delta Market Card Bank transfer Gift voucher +2', exact: true });
    expect(await names.count()).toBe(1);
    await screenshot(o.page, 'resellers-sheet-crowded.png');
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
