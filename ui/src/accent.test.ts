import { describe, expect, test } from 'vitest';
import { accent_from_pixels, hue, to_hex } from './accent';

type Rgb = [number, number, number];

// RGBA pixels: each [colour, count] run in order, alpha varying to show it is ignored.
function pixels(...runs: [Rgb, number][]): Uint8ClampedArray {
  const total = runs.reduce((n, [, count]) => n + count, 0);
  const data = new Uint8ClampedArray(total * 4);
  let o = 0;
  for (const [[r, g, b], count] of runs) {
    for (let i = 0; i < count; i++, o += 4) data.set([r, g, b, (o / 4) % 256], o);
  }
  return data;
}

const all = (rgb: Rgb) => pixels([rgb, 1024]);

describe('hue', () => {
  test.each<[Rgb, number]>([
    [[255, 0, 0], 0],
    [[255, 255, 0], 60],
    [[0, 255, 0], 120],
    [[0, 255, 255], 180],
    [[100, 150, 200], 210],
    [[0, 0, 255], 240],
    [[255, 0, 255], 300],
    [[255, 0, 1], 359.7647058823529],
    [[0, 0, 0], 0],
    [[128, 128, 128], 0],
    [[255, 255, 255], 0],
  ])('%j -> %d', ([r, g, b], degrees) => {
    expect(hue(r, g, b)).toBeCloseTo(degrees, 9);
  });
});

describe('to_hex', () => {
  test.each<[Rgb, string]>([
    [[255.4, -3, 127.5], '#ff0080'],
    [[0, 0, 0], '#000000'],
    [[15.49, 16, 254.5], '#0f10ff'],
    [[326.5, -30.5, -30.5], '#ff0000'],
    [[-0.5, 0.49, 1e9], '#0000ff'],
  ])('%j -> %s', ([r, g, b], text) => {
    expect(to_hex(r, g, b)).toBe(text);
  });
});

describe('accent_from_pixels', () => {
  test.each<[string, Uint8ClampedArray, string]>([
    ['blue-grey picture, bucket 7', all([100, 150, 200]), '#549ae0'],
    ['orange picture, bucket 1', all([200, 120, 40]), '#e27202'],
    ['pure red, boost clamped', all([255, 0, 0]), '#ff0000'],
    ['mid grey: no bucket, mean brightness', all([128, 128, 128]), '#808080'],
    ['dark grey clamps up to 0.32', all([26, 26, 26]), '#525252'],
    ['light grey clamps down to 0.70', all([230, 230, 230]), '#b3b3b3'],
    ['white counts nowhere', all([255, 255, 255]), '#6470f3'],
    ['black counts nowhere', all([0, 0, 0]), '#6470f3'],
    ['no pixels', new Uint8ClampedArray(0), '#6470f3'],
    // 39 saturated pixels are too few: grey from the pixels of brightness in (0.08, 0.95),
    // here only the orange ones (brightness 134.8 / 255), as white is above the range.
    ['best bucket of 39 pixels', pixels([[200, 120, 40], 39], [[255, 255, 255], 985]), '#878787'],
    ['40 pixels are enough', pixels([[200, 120, 40], 40], [[255, 255, 255], 984]), '#e27202'],
    // Saturation 0.8 in bucket 1 (orange) and bucket 7 (blue): equal counts give equal weights.
    ['tie goes to the lower bucket', pixels([[200, 120, 40], 512], [[40, 120, 200], 512]), '#e27202'],
    ['tie in reverse order too', pixels([[40, 120, 200], 512], [[200, 120, 40], 512]), '#e27202'],
    ['greater weight wins', pixels([[200, 120, 40], 511], [[40, 120, 200], 513]), '#0e7eee'],
    // The lightness bounds of the hue buckets, 0.13 and 0.93, from either side.
    ['dark red of lightness 0.1625 is boosted', all([80, 25, 25]), '#5f1212'],
    ['dark red of lightness 0.1253 is grey', all([60, 20, 20]), '#525252'],
    ['pale yellow of lightness 0.9204 is boosted', all([255, 235, 180]), '#ffeb9e'],
    ['pale yellow of lightness 0.9364 is grey', all([255, 240, 190]), '#b3b3b3'],
    // Saturation 0.22 exactly is not above the bound: grey fallback.
    ['saturation bound is strict', all([200, 200, 156]), to_hex(0.7 * 255, 0.7 * 255, 0.7 * 255)],
  ])('%s', (_, data, colour) => {
    expect(accent_from_pixels(data)).toBe(colour);
  });
});
