import type { JSX } from 'preact';
import { ProductPicture, useProductPicture } from './ProductPicture';
import type { ProductEntry } from './types';

export interface ProductTileProps {
  product: ProductEntry;
  featured: boolean;
  onOpen: () => void;
}

export function ProductTile({ product, featured, onOpen }: ProductTileProps) {
  const picture = useProductPicture(product.image);
  const style = { '--pa': picture.accent } as JSX.CSSProperties;

  return (
    <button
      type="button"
      class={`tile ${featured ? 'tile-featured' : 'tile-regular'} focus-ring`}
      style={style}
      data-product-id={product.id}
      onClick={onOpen}
    >
      <ProductPicture
        picture={picture}
        name={product.name}
        layers={featured ? [{ soft: 'tile-backdrop', blur: 24 }, 'tile-picture-fit'] : ['tile-picture-cover']}
        initial_class="tile-initial"
        lazy={!featured}
      />
      <span class="tile-gloss" aria-hidden="true" />
      <span class="tile-shade" aria-hidden="true" />
      <span class="tile-label">
        <span class="tile-name">{product.name}</span>
        <span class="tile-open">Open</span>
      </span>
    </button>
  );
}
