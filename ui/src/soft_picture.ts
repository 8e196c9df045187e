// A soft copy of a picture without a blur filter: the picture shrunk to a few pixels, which the
// engine stretches back smoothly over its box. A filter is worked out again in every frame drawn
// over or moving the picture; this copy is made once.

// The size of the copy for a picture of `natural` pixels shown to cover a `box`, blurred by about
// `blur` px: a pixel of the copy spans two blur radii of the box, at least one pixel a side.
export function soft_size(
  natural: { width: number; height: number },
  box: { width: number; height: number },
  blur: number,
): { width: number; height: number } {
  const scale = Math.max(box.width / natural.width, box.height / natural.height);
  const side = (length: number) => {
    const pixels = Math.round((length * scale) / (2 * blur));
    // A box not laid out yet or a picture without a size of its own: one pixel of its colour.
    return Number.isFinite(pixels) && pixels >= 1 ? pixels : 1;
  };
  return { width: side(natural.width), height: side(natural.height) };
}

// Draws the soft copy of a loaded `image` into `canvas`, sized for the canvas's own box.
export function draw_soft(canvas: HTMLCanvasElement, image: HTMLImageElement, blur: number): void {
  const size = soft_size(
    { width: image.naturalWidth, height: image.naturalHeight },
    { width: canvas.clientWidth, height: canvas.clientHeight },
    blur,
  );
  // Halving at each step takes every pixel into the average; one large step would skip most.
  let source: CanvasImageSource = image;
  let width = image.naturalWidth;
  let height = image.naturalHeight;
  while (width > 2 * size.width || height > 2 * size.height) {
    const step = document.createElement('canvas');
    step.width = Math.max(size.width, Math.ceil(width / 2));
    step.height = Math.max(size.height, Math.ceil(height / 2));
    step.getContext('2d')?.drawImage(source, 0, 0, step.width, step.height);
    source = step;
    width = step.width;
    height = step.height;
  }
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext('2d')?.drawImage(source, 0, 0, size.width, size.height);
}
