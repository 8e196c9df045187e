import { describe, expect, test } from 'vitest';
import type { Monitor, Size } from './bridge';
import { fit_window_width, grid_columns, grid_content_width, grid_products, sideways_step, type FitWindowOps } from './grid';

interface Tile {
  id: string;
  featured: boolean;
}

// "a*" is featured; the rest are not.
const list = (...ids: string[]): Tile[] => ids.map((id) => ({ id: id.replace('*', ''), featured: id.endsWith('*') }));
const ids = (tiles: Tile[]) => tiles.map((t) => t.id);

describe('grid_products and grid_columns', () => {
  test.each<[string, Tile[] | null, string[], string[][]]>([
    ['no list yet', null, [], []],
    ['empty list', [], [], []],
    ['featured alone', list('a*'), [], []],
    ['five, first featured', list('a*', 'b', 'c', 'd', 'e'), ['b', 'c', 'd', 'e'], [['b', 'c'], ['d', 'e']]],
    ['featured in the middle', list('b', 'a*', 'c'), ['b', 'c'], [['b', 'c']]],
    ['all three featured', list('a*', 'b*', 'c*'), ['b', 'c'], [['b', 'c']]],
    ['other featured go last', list('a', 'b*', 'c', 'd*', 'e'), ['a', 'c', 'e', 'd'], [['a', 'c'], ['e', 'd']]],
    ['seven, none featured', list('a', 'b', 'c', 'd', 'e', 'f', 'g'), ['a', 'b', 'c', 'd', 'e', 'f', 'g'], [['a', 'b'], ['c', 'd'], ['e', 'f'], ['g']]],
  ])('%s', (_, products, grid, columns) => {
    const tiles = grid_products(products);
    expect(ids(tiles)).toEqual(grid);
    expect(grid_columns(tiles).map(ids)).toEqual(columns);
  });
});

interface Window {
  inner: Size;
  scale: number;
  monitor: Monitor | null;
}

// Window operations that record the resizes and can be told to fail.
function fake_window(w: Partial<Window> = {}, failing: keyof FitWindowOps | null = null) {
  const set_sizes: [number, number][] = [];
  const fail = (op: keyof FitWindowOps) => {
    if (op === failing) throw `${op} failed`;
  };
  const ops: FitWindowOps = {
    inner_size: async () => (fail('inner_size'), w.inner ?? { width: 880, height: 500 }),
    scale_factor: async () => (fail('scale_factor'), w.scale ?? 1),
    current_monitor: async () => (fail('current_monitor'), w.monitor === undefined ? { width: 1920, height: 1080, scale_factor: 1 } : w.monitor),
    set_size: async (width, height) => {
      fail('set_size');
      set_sizes.push([width, height]);
    },
  };
  return { ops, set_sizes };
}

const many = (n: number, featured: boolean) =>
  list(...Array.from({ length: n }, (_, i) => (i === 0 && featured ? `p${i}*` : `p${i}`)));

describe('fit_window_width', () => {
  test.each<[string, Tile[], Partial<Window>, number, [number, number] | null]>([
    ['one featured product alone', many(1, true), {}, 300, [720, 500]],
    ['five products, the first featured', many(5, true), {}, 612, [720, 500]],
    ['thirteen products, one featured', many(13, true), {}, 1236, [1300, 500]],
    ['seven products, none featured', many(7, false), {}, 612, [720, 500]],
    ['one product, none featured', many(1, false), {}, 144, [720, 500]],
    ['thirteen, capped by a 1920 px monitor at 1.25', many(13, true), { inner: { width: 1100, height: 625 }, scale: 1.25, monitor: { width: 1920, height: 1080, scale_factor: 1.25 } }, 1236, [1300, 500]],
    ['forty, capped by a 1920 px monitor at 1.25', many(40, true), { monitor: { width: 1920, height: 1080, scale_factor: 1.25 } }, 300 + 20 * 144 + 20 * 12, [1504, 500]],
    ['forty, without a monitor', many(40, true), { monitor: null }, 300 + 20 * 144 + 20 * 12, [1400, 500]],
    ['already 719 px wide', many(5, true), { inner: { width: 719, height: 500 } }, 612, null],
    ['already 721.5 px wide', many(5, true), { inner: { width: 1443, height: 1000 }, scale: 2 }, 612, null],
    ['2 px narrower moves', many(5, true), { inner: { width: 718, height: 500 } }, 612, [720, 500]],
    ['height in logical pixels, halves up', many(5, true), { inner: { width: 1000, height: 627 }, scale: 1.25 }, 612, [720, 502]],
    ['height rounds down below a half', many(5, true), { inner: { width: 1000, height: 626 }, scale: 1.25 }, 612, [720, 501]],
  ])('%s', async (_, products, w, content, expected) => {
    expect(grid_content_width(products)).toBe(content);
    const { ops, set_sizes } = fake_window(w);
    const result = await fit_window_width(products, ops);
    expect(set_sizes).toEqual(expected ? [expected] : []);
    expect(result).toEqual(expected ? { width: expected[0], height: expected[1] } : null);
  });

  test('an empty list leaves the window alone', async () => {
    const { ops, set_sizes } = fake_window({ inner: { width: 300, height: 300 } });
    expect(await fit_window_width([], ops)).toBeNull();
    expect(set_sizes).toEqual([]);
  });

  test('a superseded fitting stops after its wait', async () => {
    const { ops, set_sizes } = fake_window();
    let current = true;
    const fitting = fit_window_width(many(13, true), ops, () => current);
    current = false;
    expect(await fitting).toBeNull();
    expect(set_sizes).toEqual([]);
  });

  test.each<keyof FitWindowOps>(['inner_size', 'scale_factor', 'current_monitor', 'set_size'])(
    'a failing %s ends the fitting silently',
    async (op) => {
      const { ops } = fake_window({}, op);
      await expect(fit_window_width(many(13, true), ops)).resolves.toBeNull();
    },
  );
});

describe('sideways_step', () => {
  // [name, deltaX, deltaY, deltaMode, scrollLeft, largest scrollLeft, step]
  test.each<[string, number, number, number, number, number, number]>([
    ['down scrolls right', 0, 100, 0, 0, 500, 100],
    ['up scrolls left', 0, -100, 0, 300, 500, -100],
    ['lines of 40 px', 0, 3, 1, 0, 500, 120],
    ['pages of the visible width', 0, 1, 2, 0, 1000, 700],
    ['stops at the right end', 0, 100, 0, 450, 500, 50],
    ['stops at the left end', 0, -100, 0, 30, 500, -30],
    ['at the end: nothing, the page scrolls', 0, 100, 0, 500, 500, 0],
    ['a grid that fits does not move', 0, 100, 0, 0, 0, 0],
    ['a sideways turn is left to the engine', 120, 100, 0, 0, 500, 0],
    ['an even diagonal too', 100, -100, 0, 300, 500, 0],
  ])('%s', (_, dx, dy, mode, left, max, step) => {
    expect(sideways_step(dx, dy, mode, left, max, 700)).toBe(step);
  });
});
