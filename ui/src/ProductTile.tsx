import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { initial_of } from './format';
import { useImageAccent } from './hooks';
import type { ProductEntry } from './types';

export interface ProductTileProps {
  product: ProductEntry;
  featured: boolean;
  onOpen: () => void;
}

export function ProductTile({ product, featured, onOpen }: ProductTileProps) {
  const [image_failed, set_image_failed] = useState(false);
  const image = product.image;
  const accent = useImageAccent(image, image_failed);

  const show_picture = !!image && !image_failed;
  const on_error = () => set_image_failed(true);
  const style = { '--pa': accent } as JSX.CSSProperties;

  return (
    <button
      type="button"
      class={`tile ${featured ? 'tile-featured' : 'tile-regular'} focus-ring`}
      title={product.name}
      style={style}
      data-product-id={product.id}
      onClick={onOpen}
    >
      {show_picture && featured && (
        <>
          <img class="tile-backdrop" src={image} alt="" onError={on_error} />
          <img class="tile-picture-fit" src={image} alt="" onError={on_error} />
        </>
      )}
      {show_picture && !featured && (
        <img class="tile-picture-cover" src={image} alt="" loading="lazy" onError={on_error} />
      )}
      {!show_picture && (
        <span class="tile-initial" aria-hidden="true">
          {initial_of(product.name)}
        </span>
      )}
      <span class="tile-gloss" aria-hidden="true" />
      <span class="tile-shade" aria-hidden="true" />
      <span class="tile-label">
        <span class="tile-name">{product.name}</span>
        <span class="tile-open">Open</span>
      </span>
    </button>
  );
}
