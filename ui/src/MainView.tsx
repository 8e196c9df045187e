import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { current_window, error_text } from './bridge';
import { ignore_outcome, is_unbranded, list_products, open_url } from './commands';
import { COMMUNITY_INVITE_URL, COMMUNITY_PICTURE_URL } from './constants';
import { cycle_tab } from './focus';
import { featured_product, fit_window_width, grid_columns, grid_products, sideways_step } from './grid';
import { ProductPanel } from './ProductPanel';
import { ProductTile } from './ProductTile';
import { TooltipBox, useTileTooltip } from './TileTooltip';
import type { ProductEntry } from './types';

export function MainView() {
  const [product_list, set_product_list] = useState<ProductEntry[] | null>(null);
  const [load_error, set_load_error] = useState<string | null>(null);
  const [selected_product_id, set_selected_product_id] = useState<string | null>(null);
  const [unbranded, set_unbranded] = useState(false);
  const [picture_failed, set_picture_failed] = useState(false);

  const load_products = () => {
    set_load_error(null);
    list_products().then(set_product_list, (e) => set_load_error(error_text(e)));
  };

  useEffect(() => {
    is_unbranded().then(
      (value) => set_unbranded(value === true),
      () => set_unbranded(false),
    );
    load_products();
  }, []);

  useEffect(() => {
    if (!product_list || product_list.length === 0) return;
    let current = true;
    void fit_window_width(product_list, current_window, () => current);
    return () => {
      current = false;
    };
  }, [product_list]);

  // The tile whose panel just closed takes the keyboard focus back.
  const refocus_id = useRef<string | null>(null);
  const frame = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const id = refocus_id.current;
    if (selected_product_id != null || id == null) return;
    refocus_id.current = null;
    frame.current?.querySelector<HTMLElement>(`.tile[data-product-id="${CSS.escape(id)}"]`)?.focus();
  }, [selected_product_id]);

  const selected = product_list?.find((p) => p.id === selected_product_id) ?? null;
  // Behind an open panel nothing takes focus or presses.
  const behind_panel = selected != null;
  const panel_open = useRef(false);
  panel_open.current = behind_panel;
  const tooltip = useTileTooltip(
    (tile) => product_list?.find((p) => p.id === tile.dataset.productId)?.name || null,
  );
  const hide_tooltip = useRef(tooltip.hide);
  hide_tooltip.current = tooltip.hide;
  const open_product = (id: string) => {
    tooltip.hide();
    set_selected_product_id(id);
  };

  // Tab walks the window's controls and wraps, as in any window; an open panel keeps its own cycle.
  useEffect(() => {
    const on_key = (e: KeyboardEvent) => {
      hide_tooltip.current();
      if (!panel_open.current && !e.defaultPrevented) cycle_tab(e, [document.body]);
    };
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, []);
  const featured = featured_product(product_list);
  const columns = grid_columns(grid_products(product_list));
  const open_community = () => open_url(COMMUNITY_INVITE_URL);

  let content;
  if (load_error != null) {
    content = (
      <div class="load-error">
        <p class="load-error-text" role="alert">
          {load_error}
        </p>
        <button type="button" class="btn-primary focus-ring try-again" onClick={load_products}>
          Try again
        </button>
      </div>
    );
  } else if (product_list == null) {
    content = (
      <div class="grid-placeholder" aria-hidden="true">
        <div class="placeholder-featured skeleton-shimmer" />
        <div class="placeholder-column">
          <div class="placeholder-tile skeleton-shimmer" />
          <div class="placeholder-tile skeleton-shimmer" />
        </div>
      </div>
    );
  } else if (product_list.length === 0) {
    content = <p class="grid-empty">Nothing here yet. Add a folder with an info.json to the bucket.</p>;
  } else {
    content = (
      <div
        class="grid"
        aria-label="Products"
        onWheel={scroll_grid_sideways}
        onScroll={tooltip.hide}
        onPointerMove={tooltip.on_pointer_move}
        onPointerDown={tooltip.on_pointer_down}
        onPointerLeave={tooltip.on_pointer_leave}
      >
        {featured && (
          <ProductTile
            key={featured.id}
            product={featured}
            featured
            onOpen={() => open_product(featured.id)}
          />
        )}
        {columns.map((column, i) => (
          <div class="grid-column" key={i}>
            {column.map((product) => (
              <ProductTile
                key={product.id}
                product={product}
                featured={false}
                onOpen={() => open_product(product.id)}
              />
            ))}
          </div>
        ))}
      </div>
    );
  }

  return (
    <div class="frame" ref={frame}>
      <header class="title-bar" data-kolvane-drag-region="" inert={behind_panel}>
        <span class="title" data-kolvane-drag-region="">
          Kolvane
        </span>
        <div class="title-buttons">
          {!unbranded && (
            <button
              type="button"
              class="title-button community focus-ring"
              aria-label="Discord"
              onClick={open_community}
            >
              {picture_failed ? (
                <CommunityGlyph />
              ) : (
                <img
                  src={COMMUNITY_PICTURE_URL}
                  alt=""
                  width={17}
                  height={17}
                  onError={() => set_picture_failed(true)}
                />
              )}
            </button>
          )}
          <button
            type="button"
            class="title-button minimize focus-ring"
            aria-label="Minimize"
            onClick={() => ignore_outcome(current_window.minimize())}
          >
            −
          </button>
          <button
            type="button"
            class="title-button close focus-ring"
            aria-label="Close"
            onClick={() => ignore_outcome(current_window.close())}
          >
            ✕
          </button>
        </div>
      </header>
      <main class="body" inert={behind_panel} onScroll={tooltip.hide}>
        <div class="body-inner">{content}</div>
      </main>
      {tooltip.tip && !behind_panel && <TooltipBox tip={tooltip.tip} />}
      {selected && (
        <ProductPanel
          key={selected.id}
          product={selected}
          unbranded={unbranded}
          onClose={() => {
            refocus_id.current = selected.id;
            set_selected_product_id(null);
          }}
        />
      )}
    </div>
  );
}

// A vertical wheel scrolls the one-row grid sideways; at its ends the page scrolls as usual.
function scroll_grid_sideways(e: WheelEvent) {
  if (e.ctrlKey || e.shiftKey) return;
  const grid = e.currentTarget as HTMLElement;
  const step = sideways_step(
    e.deltaX,
    e.deltaY,
    e.deltaMode,
    grid.scrollLeft,
    grid.scrollWidth - grid.clientWidth,
    grid.clientWidth,
  );
  if (step === 0) return;
  e.preventDefault();
  grid.scrollLeft += step;
}

// Drawn in place of the community picture when it cannot load (offline, or the host refuses it).
function CommunityGlyph() {
  return (
    <svg class="community-glyph" viewBox="0 0 24 24" width={17} height={17} aria-hidden="true">
      <path
        d="M6 4h12a3 3 0 0 1 3 3v7a3 3 0 0 1-3 3h-6.5L7 20.5V17H6a3 3 0 0 1-3-3V7a3 3 0 0 1 3-3z"
        fill="none"
        stroke="currentColor"
        stroke-width="1.8"
        stroke-linejoin="round"
      />
      <circle cx="8.5" cy="10.5" r="1.25" fill="currentColor" />
      <circle cx="12" cy="10.5" r="1.25" fill="currentColor" />
      <circle cx="15.5" cy="10.5" r="1.25" fill="currentColor" />
    </svg>
  );
}
