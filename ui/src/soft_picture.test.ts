import { describe, expect, test } from 'vitest';
import { soft_size } from './soft_picture';

describe('soft_size', () => {
  const HEADER = { width: 372, height: 118 };
  test.each([
    // The panel's header, blurred 40 px: a pixel spans 80 px of the covered picture.
    { natural: { width: 512, height: 512 }, box: HEADER, blur: 40, size: { width: 5, height: 5 } },
    { natural: { width: 1600, height: 400 }, box: HEADER, blur: 40, size: { width: 6, height: 1 } },
    { natural: { width: 1, height: 1 }, box: HEADER, blur: 40, size: { width: 5, height: 5 } },
    { natural: { width: 300, height: 200 }, box: HEADER, blur: 8, size: { width: 23, height: 16 } },
    // Nothing to go by: one pixel.
    { natural: { width: 512, height: 512 }, box: { width: 0, height: 0 }, blur: 40, size: { width: 1, height: 1 } },
    { natural: { width: 0, height: 0 }, box: HEADER, blur: 40, size: { width: 1, height: 1 } },
  ])('$natural.width x $natural.height over $box.width x $box.height, $blur px', ({ natural, box, blur, size }) => {
    expect(soft_size(natural, box, blur)).toEqual(size);
  });
});
