import { useEffect, useRef, useState } from 'preact/hooks';
import { initial_of } from './format';
import { useImageAccent } from './hooks';
import { draw_soft } from './soft_picture';

export interface Picture {
  // The picture link while it may still show: none without a picture or after a load error.
  src: string | null;
  accent: string;
  on_error: () => void;
}

// A product's picture and its accent; one load error switches to the initial for good.
export function useProductPicture(image: string | null): Picture {
  const [failed, set_failed] = useState(false);
  const accent = useImageAccent(image, failed);
  return { src: image && !failed ? image : null, accent, on_error: () => set_failed(true) };
}

// A copy of the picture blurred by about `blur` px of its box, drawn once (see soft_picture.ts).
export interface SoftLayer {
  soft: string;
  blur: number;
}

export interface ProductPictureProps {
  picture: Picture;
  name: string;
  // The class of each copy of the picture, bottom first.
  layers: (string | SoftLayer)[];
  initial_class: string;
  lazy?: boolean;
}

export function ProductPicture({ picture, name, layers, initial_class, lazy }: ProductPictureProps) {
  const src = picture.src;
  if (!src) {
    return (
      <span class={initial_class} aria-hidden="true">
        {initial_of(name)}
      </span>
    );
  }
  return (
    <>
      {layers.map((layer) =>
        typeof layer === 'string' ? (
          <img
            key={layer}
            class={layer}
            src={src}
            alt=""
            loading={lazy ? 'lazy' : undefined}
            onError={picture.on_error}
          />
        ) : (
          <SoftPicture key={layer.soft} src={src} layer={layer} on_error={picture.on_error} />
        ),
      )}
    </>
  );
}

function SoftPicture({ src, layer, on_error }: { src: string; layer: SoftLayer; on_error: () => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const { blur } = layer;
  useEffect(() => {
    let current = true;
    const image = new Image();
    image.onload = () => {
      if (current && canvas.current) draw_soft(canvas.current, image, blur);
    };
    // One load error switches the product to its initial, as the picture's own copies do.
    image.onerror = () => {
      if (current) on_error();
    };
    image.src = src;
    return () => {
      current = false;
    };
  }, [src, blur]);
  return <canvas ref={canvas} class={layer.soft} width={1} height={1} aria-hidden="true" />;
}
