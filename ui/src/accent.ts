import { DEFAULT_ACCENT } from './constants';

const SAMPLE_EDGE = 32;
const MIN_BUCKET_PIXELS = 40;
const SATURATION_BOOST = 1.4;

export function to_hex(r: number, g: number, b: number): string {
  const channel = (v: number) =>
    Math.min(255, Math.max(0, Math.floor(v + 0.5)))
      .toString(16)
      .padStart(2, '0');
  return `#${channel(r)}${channel(g)}${channel(b)}`;
}

export function hue(r: number, g: number, b: number): number {
  const mx = Math.max(r, g, b);
  const d = mx - Math.min(r, g, b);
  if (d === 0) return 0;
  let h: number;
  if (mx === r) h = (g - b) / d;
  else if (mx === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}

interface HueBucket {
  weight: number;
  r: number;
  g: number;
  b: number;
  count: number;
}

// The accent of an RGBA pixel array: the dominant saturated hue, boosted, else a clamped grey.
export function accent_from_pixels(data: Uint8ClampedArray): string {
  const buckets: HueBucket[] = Array.from({ length: 12 }, () => ({
    weight: 0,
    r: 0,
    g: 0,
    b: 0,
    count: 0,
  }));
  let brightness_sum = 0;
  let brightness_count = 0;
  for (let i = 0; i + 3 < data.length; i += 4) {
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    const mx = Math.max(r, g, b);
    const mn = Math.min(r, g, b);
    const s = mx === 0 ? 0 : (mx - mn) / mx;
    const l = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    if (l > 0.08 && l < 0.95) {
      brightness_sum += l;
      brightness_count += 1;
    }
    if (s > 0.22 && l > 0.13 && l < 0.93) {
      const bucket = buckets[Math.floor(hue(r, g, b) / 30) % 12];
      bucket.weight += s;
      bucket.r += r;
      bucket.g += g;
      bucket.b += b;
      bucket.count += 1;
    }
  }
  let best = buckets[0];
  for (const bucket of buckets) if (bucket.weight > best.weight) best = bucket;

  if (best.count >= MIN_BUCKET_PIXELS && best.weight > 0) {
    const r = best.r / best.count;
    const g = best.g / best.count;
    const b = best.b / best.count;
    const y = 0.299 * r + 0.587 * g + 0.114 * b;
    return to_hex(
      y + (r - y) * SATURATION_BOOST,
      y + (g - y) * SATURATION_BOOST,
      y + (b - y) * SATURATION_BOOST,
    );
  }
  if (brightness_count > 0) {
    const v = Math.min(0.7, Math.max(0.32, brightness_sum / brightness_count)) * 255;
    return to_hex(v, v, v);
  }
  return DEFAULT_ACCENT;
}

// Successful results only, for the page's whole life: a failure is tried again next time.
const accent_cache = new Map<string, string>();

function load_image(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`cannot load ${url}`));
    image.src = url;
  });
}

export async function accent_color_for_image(url: string): Promise<string> {
  const cached = accent_cache.get(url);
  if (cached) return cached;
  try {
    const image = await load_image(url);
    const canvas = document.createElement('canvas');
    canvas.width = SAMPLE_EDGE;
    canvas.height = SAMPLE_EDGE;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) return DEFAULT_ACCENT;
    context.drawImage(image, 0, 0, SAMPLE_EDGE, SAMPLE_EDGE);
    // Throws for a picture whose server does not allow anonymous cross-origin reads.
    const pixels = context.getImageData(0, 0, SAMPLE_EDGE, SAMPLE_EDGE).data;
    const colour = accent_from_pixels(pixels);
    accent_cache.set(url, colour);
    return colour;
  } catch {
    return DEFAULT_ACCENT;
  }
}
