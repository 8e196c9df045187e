import { describe, expect, test } from 'vitest';
import { solid_png } from './png';
import {
  browser_suite,
  ok,
  product,
  rejected,
  screenshot,
  focus_report,
  settled,
  walk_focus,
  type OpenOptions,
  type Rule,
  type OpenPage,
  type ProductFields,
} from './harness';

const suite = browser_suite({ 'orange.png': solid_png([200, 120, 40]) });

const VERSIONS = [
  { file: '1.2.0.exe', path: 'win/1.2.0.exe', size: 1536, downloaded: false },
  { file: '1.1.0.EXE', path: '1.1.0.EXE', size: 5_368_709_120, downloaded: true },
  { file: '1.0.0.exe', path: 'old/1.0.0.exe', size: 0, downloaded: false },
];

const ALPHA = product({
  id: 'alpha',
  name: 'Alpha Suite',
  store: 'https://store.example/alpha',
  resellers: [{ name: 'Shop One', url: 'https://one.example', payments: ['Card'] }],
});

interface PanelOptions extends OpenOptions {
  products?: ProductFields[];
  versions?: unknown[] | null;
}

// The main view with `products`, the first product's panel opened; versions answered unless null.
async function open_panel(options: PanelOptions = {}) {
  const products = options.products ?? [ALPHA];
  const rules: Record<string, Rule | null | undefined> = { list_products: ok(products), ...options.rules };
  if (options.versions !== null && !('get_versions' in rules)) rules.get_versions = ok(options.versions ?? VERSIONS);
  const open = await suite.open({ ...options, rules });
  await open.page.locator(`[data-product-id="${products[0].id}"]`).click();
  await open.page.getByRole('dialog').waitFor();
  return open;
}

const rows = (o: OpenPage) => o.page.locator('.version-row');
const primary = (o: OpenPage) => o.page.locator('.panel .btn-primary');
const status_text = async (o: OpenPage) =>
  (await o.page.locator('.status-line').count()) ? await o.page.locator('.status-line').textContent() : null;

describe('opening', () => {
  test('asks for the versions, shows placeholders, then the rows newest first', async () => {
    const o = await open_panel({ versions: null, products: [{ ...ALPHA, image: `${suite.server.origin}/pics/orange.png` }] });
    const dialog = o.page.getByRole('dialog', { name: 'Alpha Suite' });
    expect(await dialog.count()).toBe(1);
    expect(await o.page.getByRole('heading', { name: 'Alpha Suite' }).count()).toBe(1);
    const call = await o.ipc.call('get_versions');
    expect(call.args).toEqual({ productId: 'alpha' });
    await expect.poll(() => o.ipc.listening('install-progress')).toBe(true);
    expect(await o.page.locator('.placeholder-row').count()).toBe(3);
    expect(await primary(o).isDisabled()).toBe(true);

    await o.ipc.answer(call.id, VERSIONS);
    await expect.poll(() => rows(o).count()).toBe(3);
    expect(await o.page.locator('.placeholder-row').count()).toBe(0);
    expect(await rows(o).locator('.version-name').allTextContents()).toEqual(['1.2.0', '1.1.0', '1.0.0']);
    expect(await rows(o).locator('.version-size').allTextContents()).toEqual(['1.5 KB', 'installed · 5.0 GB', '0 B']);
    expect(await rows(o).nth(0).getAttribute('aria-pressed')).toBe('true');
    expect(await o.page.locator('.version-latest').innerText()).toBe('LATEST');
    expect(await primary(o).textContent()).toBe('Install & Launch');
    expect(await status_text(o)).toBeNull();
    // The panel takes the picture's accent.
    await expect.poll(() => dialog.evaluate((d) => (d as HTMLElement).style.getPropertyValue('--pa'))).toBe('#e27202');
    await expect.poll(() => primary(o).evaluate((b) => getComputedStyle(b).backgroundColor)).toBe('rgb(226, 114, 2)');
    await settled(o.page, '.panel-layer');
    await screenshot(o.page, 'product-panel.png');

    // Selecting another row moves the mark; "latest" goes; an installed version reads "Launch".
    await rows(o).nth(1).click();
    expect(await rows(o).nth(1).getAttribute('aria-pressed')).toBe('true');
    expect(await o.page.locator('.version-latest').count()).toBe(0);
    expect(await o.page.locator('.version-row .version-dot').count()).toBe(1);
    expect(await primary(o).textContent()).toBe('Launch');
  });

  test('the header shows the picture, or the initial once the picture fails', async () => {
    const pictured = await open_panel({ products: [{ ...ALPHA, image: `${suite.server.origin}/pics/orange.png` }] });
    const header = (o: OpenPage) => o.page.locator('.panel-header');
    // A soft copy, drawn from the picture's pixels.
    const soft = header(pictured).locator('canvas.panel-picture');
    const corner = () => soft.evaluate((c: HTMLCanvasElement) => [...c.getContext('2d')!.getImageData(0, 0, 1, 1).data]);
    await expect.poll(corner).toEqual([200, 120, 40, 255]);
    expect(await soft.getAttribute('aria-hidden')).toBe('true');
    expect(await header(pictured).locator('.panel-initial').count()).toBe(0);
    await pictured.close();

    const failed = await open_panel({ products: [{ ...ALPHA, image: `${suite.server.origin}/pics/missing.png` }] });
    await expect.poll(() => header(failed).locator('.panel-initial').textContent()).toBe('A');
    expect(await header(failed).locator('img').count()).toBe(0);
    expect(await header(failed).locator('.panel-initial').getAttribute('aria-hidden')).toBe('true');
  });

  test('an empty list says so and leaves the primary button disabled', async () => {
    const o = await open_panel({ versions: [] });
    await expect.poll(() => o.page.getByText('No .exe files in this folder yet.').count()).toBe(1);
    expect(await primary(o).textContent()).toBe('Install & Launch');
    expect(await primary(o).isDisabled()).toBe(true);
  });

  test('a rejected version list shows its text with "Retry", which reloads the page', async () => {
    const o = await open_panel({ rules: { get_versions: rejected('R2 list failed (403 Forbidden): denied') } });
    const error = o.page.locator('.panel-error');
    await expect.poll(() => error.count()).toBe(1);
    expect(await error.evaluate((p) => p.firstChild?.textContent)).toBe('R2 list failed (403 Forbidden): denied');
    expect(await rows(o).count()).toBe(0);
    expect(await o.page.locator('.placeholder-row').count()).toBe(0);
    await Promise.all([o.page.waitForEvent('load'), o.page.getByRole('button', { name: 'Retry' }).click()]);
    // A fresh page: the scripted bridge starts a new log, the panel is gone.
    await o.ipc.call('list_products');
    await expect.poll(() => o.page.locator('.tile').count()).toBe(1);
    expect(await o.page.getByRole('dialog').count()).toBe(0);
    expect((await o.ipc.log()).map((m) => m.cmd).slice(0, 2)).toEqual(['is_unbranded', 'list_products']);
  });

  test('footer buttons: folder, store and resellers; without branding only "Open folder"', async () => {
    const o = await open_panel();
    const actions = o.page.locator('.panel-actions button');
    expect(await actions.allTextContents()).toEqual(['Open folder', 'Store', 'Resellers · 1']);
    await actions.nth(0).click();
    expect((await o.ipc.call('open_product_folder')).args).toEqual({ productId: 'alpha' });
    await actions.nth(1).click();
    expect((await o.ipc.call('open_url')).args).toEqual({ url: 'https://store.example/alpha' });
    await o.close();

    for (const variant of [
      { rules: { is_unbranded: ok(true) }, products: [ALPHA] },
      { rules: {}, products: [{ ...ALPHA, store: null, resellers: [] }] },
    ]) {
      const u = await open_panel(variant);
      await expect.poll(() => u.page.locator('.panel-actions button').allTextContents()).toEqual(['Open folder']);
      const row = (await u.page.locator('.panel-actions').boundingBox())!;
      const only = (await u.page.locator('.panel-actions button').boundingBox())!;
      expect(only.width).toBeCloseTo(row.width, 0);
      await u.close();
    }
    suite.forget();
  });
  test('a late "is_unbranded" answer reaches the open panel', async () => {
    const o = await open_panel({ rules: { is_unbranded: null } });
    const actions = o.page.locator('.panel-actions button');
    expect(await actions.allTextContents()).toEqual(['Open folder', 'Store', 'Resellers · 1']);
    await o.ipc.answer((await o.ipc.call('is_unbranded')).id, true);
    await expect.poll(() => actions.allTextContents()).toEqual(['Open folder']);
    expect(await o.page.getByRole('button', { name: 'Discord' }).count()).toBe(0);
  });

  test('a long name stays in its header, below the close button, which still takes the press', async () => {
    const name = 'The Remarkably Long Name Of A Product That Will Not Fit '.repeat(5) + 'Unbroken'.repeat(12);
    const o = await open_panel({ products: [product({ id: 'long', name })] });
    await settled(o.page, '.panel-layer');
    const heading = o.page.getByRole('dialog').getByRole('heading');
    expect(await heading.getAttribute('title')).toBe(name);
    expect(await o.page.getByRole('dialog').getAttribute('aria-label')).toBe(name);
    const close = o.page.getByRole('dialog').getByRole('button', { name: 'Close' });
    const [h, header, c] = [await heading.boundingBox(), await o.page.locator('.panel-header').boundingBox(), await close.boundingBox()];
    // Two lines of 19 px at line height 1.25, 12 px above the header's bottom, the rest cut.
    expect(h!.height).toBeCloseTo(47.5, 0);
    expect(h!.y + h!.height).toBeCloseTo(header!.y + header!.height - 12, 0);
    expect(h!.y).toBeGreaterThan(c!.y + c!.height + 4);
    expect(h!.x).toBeGreaterThanOrEqual(header!.x);
    expect(h!.x + h!.width).toBeLessThanOrEqual(header!.x + header!.width);
    expect(await heading.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    const centre = [c!.x + c!.width / 2, c!.y + c!.height / 2];
    expect(await o.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.getAttribute('aria-label'), centre)).toBe('Close');
    await o.page.mouse.click(centre[0], centre[1]);
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
  });
});

describe('closing', () => {
  test('the close button plays the exit and removes the panel 210 ms later', async () => {
    const o = await open_panel({ fake_clock: true });
    await rows(o).first().waitFor();
    await o.hold_clock();
    await o.page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
    const panel = o.page.locator('.panel');
    expect(await panel.getAttribute('class')).toContain('animate-panel-out');
    expect(await o.page.locator('.panel-backdrop').getAttribute('class')).toContain('animate-fade-out');
    expect(await panel.evaluate((p) => getComputedStyle(p).pointerEvents)).toBe('none');
    await o.advance(209);
    expect(await panel.count()).toBe(1);
    await o.advance(1);
    await expect.poll(() => panel.count()).toBe(0);
    // Listening ends with the panel.
    await expect.poll(() => o.ipc.listening('install-progress')).toBe(false);
  });

  test('the exits play 0.2 s (panel and backdrop) and 0.18 s (sheet)', async () => {
    const o = await open_panel({ fake_clock: true });
    await rows(o).first().waitFor();
    await o.page.getByRole('button', { name: 'Resellers · 1' }).click();
    await o.page.locator('.sheet').waitFor();
    await o.hold_clock();
    const played = (selector: string) =>
      o.page.locator(selector).evaluate((e) => {
        const s = getComputedStyle(e);
        return `${s.animationName} ${s.animationDuration}`;
      });
    await o.page.keyboard.press('Escape');
    expect(await played('.sheet')).toBe('sheet-out 0.18s');
    await o.page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
    expect(await played('.panel')).toBe('panel-out 0.2s');
    expect(await played('.panel-backdrop')).toBe('fade-out 0.2s');
  });

  test('two presses on the backdrop close once; a panel opened meanwhile stays', async () => {
    const o = await open_panel({ fake_clock: true, products: [ALPHA, product({ id: 'beta' })] });
    await rows(o).first().waitFor();
    await o.hold_clock();
    const backdrop = o.page.locator('.panel-backdrop');
    // Dispatched: the first press makes the backdrop ignore the pointer.
    await backdrop.dispatchEvent('click');
    await o.advance(100);
    await backdrop.dispatchEvent('click');
    await o.advance(110);
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
    await o.page.locator('[data-product-id="beta"]').click();
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(1);
    await o.advance(400);
    expect(await o.page.getByRole('dialog').count()).toBe(1);
  });

  test('Escape closes the resellers sheet first, then the panel', async () => {
    const o = await open_panel({ fake_clock: true });
    await rows(o).first().waitFor();
    await o.page.getByRole('button', { name: 'Resellers · 1' }).click();
    const sheet = o.page.getByRole('complementary', { name: 'Resellers' });
    await sheet.waitFor();
    await o.hold_clock();
    await o.page.keyboard.press('Escape');
    expect(await sheet.getAttribute('class')).toContain('animate-sheet-out');
    expect(await o.page.locator('.panel').getAttribute('class')).toContain('animate-panel-in');
    await o.advance(180);
    await expect.poll(() => sheet.count()).toBe(0);
    await o.page.keyboard.press('x'); // other keys do nothing
    expect(await o.page.locator('.panel').getAttribute('class')).toContain('animate-panel-in');
    await o.page.keyboard.press('Escape');
    expect(await o.page.locator('.panel').getAttribute('class')).toContain('animate-panel-out');
    await o.advance(210);
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
  });
});

describe('install and launch', () => {
  const progress = (fields: Record<string, unknown>) => ({
    product_id: 'alpha',
    phase: 'download',
    index: 0,
    total_files: 4,
    current_file: '1.2.0.exe',
    file_bytes_done: 0,
    file_bytes_total: 0,
    ...fields,
  });
  const fill_width = (o: OpenPage) => o.page.locator('.progress-fill').evaluate((f) => (f as HTMLElement).style.width);
  const track_opacity = (o: OpenPage) => o.page.locator('.progress-track').evaluate((t) => getComputedStyle(t).opacity);

  test('events drive the label, status line and bar; the answer launches', async () => {
    const o = await open_panel({ fake_clock: true });
    await rows(o).first().waitFor();
    await primary(o).click();
    const call = await o.ipc.call('install_and_launch');
    expect(call.args).toEqual({ productId: 'alpha', file: 'win/1.2.0.exe' });
    await o.hold_clock();
    expect(await primary(o).textContent()).toBe('0%');
    expect(await primary(o).isDisabled()).toBe(true);
    expect(await status_text(o)).toBe('Preparing…');
    expect(await rows(o).nth(1).isDisabled()).toBe(true);
    await expect.poll(() => track_opacity(o)).toBe('1');

    // Another product's events are not this panel's.
    await o.ipc.emit('install-progress', progress({ product_id: 'beta', index: 3 }));
    await o.ipc.emit('install-progress', progress({ index: 1, file_bytes_done: 512, file_bytes_total: 1024 }));
    await expect.poll(() => primary(o).textContent()).toBe('38%');
    expect(await status_text(o)).toBe('Downloading 1.2.0 · 2/4');
    expect(await fill_width(o)).toBe('37.5%');
    await o.ipc.emit('install-progress', progress({ index: 2, current_file: 'bin/data.pak' }));
    await expect.poll(() => status_text(o)).toBe('Downloading bin/data.pak · 3/4');
    expect(await primary(o).textContent()).toBe('50%');
    await o.ipc.emit('install-progress', progress({ phase: 'done', index: 4, current_file: '' }));
    await expect.poll(() => primary(o).textContent()).toBe('100%');
    expect(await status_text(o)).toBe('Preparing…');

    await o.ipc.answer(call.id, 'C:/products/alpha/win/1.2.0.exe');
    await expect.poll(() => primary(o).textContent()).toBe('Launching…');
    expect(await status_text(o)).toBe('Launching…');
    await o.advance(399);
    expect(await primary(o).textContent()).toBe('Launching…');
    await o.advance(1);
    await expect.poll(() => primary(o).textContent()).toBe('Launched ✓');
    expect(await status_text(o)).toBe('Launched successfully.');
    // The bar keeps the last value, dimmed; the row reads installed without asking again.
    expect(await fill_width(o)).toBe('100%');
    await o.advance(200);
    await expect.poll(() => track_opacity(o)).toBe('0.55');
    expect(await rows(o).nth(0).locator('.version-size').textContent()).toBe('installed · 1.5 KB');
    expect(await rows(o).nth(2).locator('.version-size').textContent()).toBe('0 B');
    expect(await o.ipc.calls('get_versions')).toHaveLength(1);

    // "Launched" is not busy: another version can be chosen and started.
    expect(await primary(o).isDisabled()).toBe(false);
    await rows(o).nth(2).click();
    expect(await primary(o).textContent()).toBe('Launched ✓');
    await primary(o).click();
    const again = await o.ipc.call('install_and_launch', 1);
    expect(again.args).toEqual({ productId: 'alpha', file: 'old/1.0.0.exe' });
    expect(await primary(o).textContent()).toBe('0%');
  });

  test('a rejection shows its text with "Retry" above the list and returns to idle', async () => {
    const o = await open_panel();
    await rows(o).first().waitFor();
    await primary(o).dblclick();
    const call = await o.ipc.call('install_and_launch');
    await o.ipc.emit('install-progress', progress({ index: 0, file_bytes_done: 1, file_bytes_total: 4 }));
    await o.ipc.reject(call.id, 'size mismatch for win/1.2.0.exe: expected 1536 bytes, got 12');
    const error = o.page.locator('.panel-error');
    await expect.poll(() => error.count()).toBe(1);
    expect(await error.evaluate((p) => p.firstChild?.textContent)).toBe(
      'size mismatch for win/1.2.0.exe: expected 1536 bytes, got 12',
    );
    expect(await error.getByRole('button', { name: 'Retry' }).count()).toBe(1);
    expect(await rows(o).count()).toBe(3);
    expect(await primary(o).textContent()).toBe('Install & Launch');
    expect(await primary(o).isDisabled()).toBe(false);
    expect(await status_text(o)).toBeNull();
    expect(await fill_width(o)).toBe('6.25%');
    // The double press started one install only.
    expect(await o.ipc.calls('install_and_launch')).toHaveLength(1);

    // A later success leaves the earlier error in place.
    await primary(o).click();
    await o.ipc.answer((await o.ipc.call('install_and_launch', 1)).id, 'ok');
    await expect.poll(() => primary(o).textContent()).toBe('Launching…');
    expect(await error.count()).toBe(1);
  });
});

describe('keyboard focus', () => {
  // What the focused control is called, whether it is in the panel's layer and shows its ring.
  const focused = async (o: OpenPage) => {
    const { name, ring } = await focus_report(o.page);
    const in_layer = await o.page.evaluate(() => !!document.activeElement?.closest('.panel-layer'));
    return { label: name, in_layer, ring };
  };
  const press = async (o: OpenPage, key: string, times = 1) => {
    const labels: (string | null)[] = [];
    for (let i = 0; i < times; i++) {
      await o.page.keyboard.press(key);
      const now = await focused(o);
      expect(now, `after ${key} ${i + 1}`).toMatchObject({ in_layer: true, ring: true });
      labels.push(now.label);
    }
    return labels;
  };
  const inert_behind = (o: OpenPage) =>
    o.page.evaluate(() => ['.title-bar', '.body'].map((s) => document.querySelector<HTMLElement>(s)!.inert));

  test('Tab stays in the panel and its sheet, wraps both ways, and focus returns to the tile', async () => {
    const o = await suite.open({
      rules: { list_products: ok([ALPHA, product({ id: 'beta' })]), get_versions: ok(VERSIONS) },
    });
    await o.page.locator('.tile').first().waitFor();
    // Discord, Minimize, Close, then the first tile.
    for (let i = 0; i < 4; i++) await o.page.keyboard.press('Tab');
    expect((await focused(o)).label).toBe('alpha');
    await o.page.keyboard.press('Enter');
    await o.page.getByRole('dialog').waitFor();
    await expect.poll(() => rows(o).count()).toBe(3);
    expect(await o.page.getByRole('dialog').getAttribute('aria-modal')).toBe('true');

    // It starts on the panel's first control, with its ring.
    await expect.poll(() => focused(o)).toEqual({ label: 'Close', in_layer: true, ring: true });
    expect(await inert_behind(o)).toEqual([true, true]);
    const cycle = ['win/1.2.0.exe', '1.1.0.EXE', 'old/1.0.0.exe', 'Install & Launch', 'Open folder', 'Store', 'Resellers · 1', 'Close'];
    expect(await press(o, 'Tab', 8)).toEqual(cycle);
    expect(await press(o, 'Shift+Tab', 2)).toEqual(['Resellers · 1', 'Store']);

    // With the sheet shown, Tab goes on from the panel into the sheet and back to the panel's start.
    await press(o, 'Tab');
    await o.page.keyboard.press('Enter');
    await o.page.getByRole('complementary', { name: 'Resellers' }).waitFor();
    expect(await press(o, 'Tab', 3)).toEqual(['Close resellers', 'Shop One', 'Close']);
    expect(await press(o, 'Shift+Tab', 2)).toEqual(['Shop One', 'Close resellers']);

    // Closing the sheet from inside it hands focus to its button; closing the panel, to the tile.
    await o.page.keyboard.press('Escape');
    await expect.poll(() => o.page.locator('.sheet').count()).toBe(0);
    expect(await focused(o)).toEqual({ label: 'Resellers · 1', in_layer: true, ring: true });
    await o.page.keyboard.press('Escape');
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
    expect(await focused(o)).toEqual({ label: 'alpha', in_layer: false, ring: true });
    expect(await inert_behind(o)).toEqual([false, false]);
  });

  test('every stop of the panel and its sheet shows its ring in full, however long the lists', async () => {
    const versions = Array.from({ length: 24 }, (_, i) => ({ file: `1.${23 - i}.0.exe`, path: `v${i}`, size: 1, downloaded: false }));
    const resellers = Array.from({ length: 12 }, (_, i) => ({ name: `Shop ${i}`, url: `https://s${i}.example`, payments: ['Card'] }));
    const o = await open_panel({ products: [{ ...ALPHA, resellers }], versions });
    await rows(o).first().waitFor();
    await o.page.getByRole('button', { name: 'Resellers · 12' }).click();
    await settled(o.page, '.panel-layer');
    await o.page.locator('.versions-label').click();
    const paths = versions.map((v) => v.path);
    const shops = resellers.map((r) => r.name);
    const cycle = ['Close', ...paths, 'Install & Launch', 'Open folder', 'Store', 'Resellers · 12', 'Close resellers', ...shops];
    expect(await walk_focus(o.page, 'Tab', cycle.length + 1)).toEqual([...cycle, 'Close']);
    expect(await walk_focus(o.page, 'Shift+Tab', cycle.length)).toEqual([...cycle.slice(1).reverse(), 'Close']);
  });

  test('focus lost to the page comes back at either end of the panel; disabled rows are skipped', async () => {
    const o = await open_panel();
    await rows(o).first().waitFor();
    // A press on plain text of the panel leaves no control focused.
    await o.page.locator('.versions-label').click();
    expect((await focused(o)).label).toBeNull();
    expect(await press(o, 'Tab')).toEqual(['Close']);
    await o.page.locator('.versions-label').click();
    expect(await press(o, 'Shift+Tab')).toEqual(['Resellers · 1']);

    // While installing, the rows and the primary button are disabled and out of the cycle.
    await press(o, 'Tab', 2);
    expect((await focused(o)).label).toBe('win/1.2.0.exe');
    await primary(o).click();
    await o.ipc.call('install_and_launch');
    await o.page.locator('.versions-label').click();
    expect(await press(o, 'Tab', 5)).toEqual(['Close', 'Open folder', 'Store', 'Resellers · 1', 'Close']);
  });
});

describe('rendering path', () => {
  // Every blur in the open panel's layer, as "class effect", in document order.
  const blurs = (o: OpenPage) =>
    o.page.locator('.panel-layer').evaluate((layer) =>
      [layer, ...layer.querySelectorAll('*')].flatMap((e) => {
        const s = getComputedStyle(e);
        return [s.backdropFilter, s.filter].filter((f) => f.includes('blur')).map((f) => `${e.classList[0]} ${f}`);
      }),
    );
  // The alpha of an element's background colour.
  const fill_alpha = (o: OpenPage, selector: string) =>
    o.page.locator(selector).evaluate((e) => {
      const parts = getComputedStyle(e).backgroundColor.match(/[\d.]+/g) ?? [];
      return parts.length === 4 ? Number(parts[3]) : 1;
    });

  test.each([
    {
      path: 'accelerated',
      rendering: undefined,
      blurs: ['panel-backdrop blur(12px)', 'sheet blur(40px)', 'panel blur(40px)', 'panel-close blur(8px)'],
      opaque: false,
    },
    // Drawn on the CPU: no blurs, and fills that hide what lies behind.
    { path: 'software', rendering: 'software' as const, blurs: [], opaque: true },
  ])('$path: what the open panel and its sheet blur', async (c) => {
    const o = await open_panel({ rendering: c.rendering, products: [{ ...ALPHA, image: `${suite.server.origin}/pics/orange.png` }] });
    await o.page.getByRole('button', { name: 'Resellers · 1' }).click();
    await o.page.locator('.sheet').waitFor();
    expect(await blurs(o)).toEqual(c.blurs);
    for (const selector of ['.panel', '.sheet']) {
      expect((await fill_alpha(o, selector)) >= 0.95, selector).toBe(c.opaque);
    }
    await settled(o.page, '.panel-layer');
    await screenshot(o.page, `panel-${c.path}.png`);
  });
});
