import type { Monitor, Size } from './bridge';
import {
  FEATURED_TILE_SIZE,
  MIN_WINDOW_WIDTH,
  MONITOR_MARGIN,
  RESIZE_THRESHOLD,
  TILE_GAP,
  TILE_SIZE,
  WIDTH_WITHOUT_MONITOR,
  WINDOW_SIDE_ALLOWANCE,
} from './constants';
import type { ProductEntry } from './types';

type Tiled = Pick<ProductEntry, 'id' | 'featured'>;

export function featured_product<T extends Tiled>(list: readonly T[] | null): T | null {
  return list?.find((p) => p.featured) ?? null;
}

// Regular tiles: the unfeatured ones, then every featured one but the large tile's.
export function grid_products<T extends Tiled>(list: readonly T[] | null): T[] {
  if (!list) return [];
  const featured = featured_product(list);
  const rest = list.filter((p) => !p.featured);
  if (featured) rest.push(...list.filter((p) => p.featured && p.id !== featured.id));
  return rest;
}

export function grid_columns<T>(products: readonly T[]): T[][] {
  const columns: T[][] = [];
  for (let i = 0; i < products.length; i += 2) columns.push(products.slice(i, i + 2));
  return columns;
}

export function grid_content_width(list: readonly Tiled[]): number {
  const has_featured = list.some((p) => p.featured);
  const rest = list.length - (has_featured ? 1 : 0);
  const columns = Math.ceil(rest / 2);
  const items = columns + (has_featured ? 1 : 0);
  return (
    (has_featured ? FEATURED_TILE_SIZE : 0) + columns * TILE_SIZE + Math.max(0, items - 1) * TILE_GAP
  );
}

export interface FitWindowOps {
  inner_size(): Promise<Size>;
  scale_factor(): Promise<number>;
  current_monitor(): Promise<Monitor | null>;
  set_size(width: number, height: number): Promise<unknown>;
}

// Widens or narrows the window to the grid; keeps the height. Answers the size it set, if any.
export async function fit_window_width(
  list: readonly Tiled[],
  ops: FitWindowOps,
  still_current: () => boolean = () => true,
): Promise<Size | null> {
  try {
    if (list.length === 0) return null;
    const content = grid_content_width(list);
    const [inner, scale, monitor] = await Promise.all([
      ops.inner_size(),
      ops.scale_factor(),
      ops.current_monitor(),
    ]);
    if (!still_current()) return null;
    const current_width = inner.width / scale;
    const height = Math.floor(inner.height / scale + 0.5);
    const largest = monitor
      ? monitor.width / monitor.scale_factor - MONITOR_MARGIN
      : WIDTH_WITHOUT_MONITOR;
    const target = Math.min(
      largest,
      Math.max(MIN_WINDOW_WIDTH, Math.ceil(content + WINDOW_SIDE_ALLOWANCE)),
    );
    if (!(Math.abs(target - current_width) >= RESIZE_THRESHOLD)) return null;
    await ops.set_size(target, height);
    return { width: target, height };
  } catch {
    return null;
  }
}

// A wheel's deltas come in pixels, lines or pages (WheelEvent.deltaMode 0, 1 and 2).
const WHEEL_LINE = 40;

// How far a vertical wheel turn moves the horizontal grid: nothing for a mostly sideways turn (the engine
// scrolls the grid itself) or at the grid's end that way (the page may scroll instead).
export function sideways_step(
  delta_x: number,
  delta_y: number,
  delta_mode: number,
  scroll_left: number,
  max_left: number,
  page_width: number,
): number {
  if (Math.abs(delta_y) <= Math.abs(delta_x)) return 0;
  const unit = delta_mode === 1 ? WHEEL_LINE : delta_mode === 2 ? page_width : 1;
  const target = Math.min(Math.max(0, max_left), Math.max(0, scroll_left + delta_y * unit));
  return target - scroll_left;
}
