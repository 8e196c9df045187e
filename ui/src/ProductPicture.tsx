import { useState } from 'preact/hooks';
import { initial_of } from './format';
import { useImageAccent } from './hooks';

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

export interface ProductPictureProps {
  picture: Picture;
  name: string;
  // The class of each copy of the picture, bottom first.
  layers: string[];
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
      {layers.map((layer) => (
        <img
          key={layer}
          class={layer}
          src={src}
          alt=""
          loading={lazy ? 'lazy' : undefined}
          onError={picture.on_error}
        />
      ))}
    </>
  );
}
