import { useEffect, useRef } from 'preact/hooks';
import type { JSX } from 'preact';
import { error_text, type Unlisten } from './bridge';
import { get_versions, install_and_launch, listen_install_progress, open_product_folder, open_url } from './commands';
import { LAUNCHED_AFTER_MS, PANEL_CLOSE_MS, SHEET_CLOSE_MS } from './constants';
import { cycle_tab, tabbable_in } from './focus';
import { format_size, percent, primary_label, status_line, strip_exe } from './format';
import { useAlive, useLatestReducer, useTimers } from './hooks';
import { INITIAL_PANEL_STATE, is_busy, panel_reducer, selected_version } from './panel_state';
import { ProductPicture, useProductPicture } from './ProductPicture';
import { ResellersSheet } from './ResellersSheet';
import type { ProductEntry } from './types';

export interface ProductPanelProps {
  product: ProductEntry;
  unbranded: boolean;
  onClose: () => void;
}

export function ProductPanel({ product, unbranded, onClose }: ProductPanelProps) {
  const [state, send, latest] = useLatestReducer(panel_reducer, INITIAL_PANEL_STATE);
  const picture = useProductPicture(product.image);
  const alive = useAlive();
  const schedule = useTimers();
  const on_close = useRef(onClose);
  on_close.current = onClose;

  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const resellers_toggle = useRef<HTMLButtonElement>(null);
  const sheet = () => layer.current?.querySelector('.sheet') ?? null;

  const product_id = product.id;

  const request_close = () => {
    if (send({ type: 'close' })) schedule(() => on_close.current(), PANEL_CLOSE_MS);
  };

  const close_resellers = () => {
    if (!send({ type: 'close_sheet' })) return;
    schedule(() => {
      // Focus in the leaving sheet would fall out of the panel: it goes back to the sheet's button.
      if (sheet()?.contains(document.activeElement)) resellers_toggle.current?.focus();
      send({ type: 'sheet_closed' });
    }, SHEET_CLOSE_MS);
  };

  const toggle_resellers = () => {
    if (latest.current.sheet === 'closed') send({ type: 'open_sheet' });
    else close_resellers();
  };

  useEffect(() => {
    get_versions(product_id).then(
      (list) => {
        if (alive.current) send({ type: 'versions_loaded', list });
      },
      (e) => {
        if (alive.current) send({ type: 'versions_failed', error: error_text(e) });
      },
    );

    let listening = true;
    let unlisten: Unlisten | null = null;
    listen_install_progress((event) => {
      if (listening && event && event.product_id === product_id) send({ type: 'progress', event });
    }).then(
      (stop) => {
        if (listening) unlisten = stop;
        else stop();
      },
      () => {},
    );

    // The handlers read only refs and the latest state, so this first render's ones stay right.
    const on_key = (e: KeyboardEvent) => {
      // A modal panel: Tab cycles through the panel, then the resellers sheet, and back.
      if (cycle_tab(e, [panel.current, sheet()])) return;
      if (e.key !== 'Escape') return;
      if (latest.current.sheet !== 'closed') close_resellers();
      else request_close();
    };
    window.addEventListener('keydown', on_key);
    tabbable_in(panel.current)[0]?.focus({ preventScroll: true });

    return () => {
      listening = false;
      unlisten?.();
      window.removeEventListener('keydown', on_key);
    };
  }, []);

  const start_install = () => {
    const version = selected_version(latest.current);
    if (!version || !send({ type: 'install_started' })) return;
    const path = version.path;
    install_and_launch(product_id, path).then(
      () => {
        if (!alive.current) return;
        send({ type: 'install_answered', path });
        schedule(() => send({ type: 'launched' }), LAUNCHED_AFTER_MS);
      },
      (e) => {
        if (alive.current) send({ type: 'install_failed', error: error_text(e) });
      },
    );
  };

  const { versions, panel_error, selected_index, install: status, progress } = state;
  const chosen = selected_version(state);
  const busy = is_busy(status);
  const closing = state.panel === 'closing';
  const resellers_open = state.sheet !== 'closed';
  const shown_percent = percent(progress);
  const line = status_line(status, progress);

  const store = product.store;
  const resellers = product.resellers ?? [];
  const show_store = !unbranded && !!store;
  const show_resellers = !unbranded && resellers.length > 0;
  const panel_style = { '--pa': picture.accent } as JSX.CSSProperties;

  return (
    <div class="panel-layer" ref={layer}>
      <div
        class={`panel-backdrop ${closing ? 'animate-fade-out exiting' : 'animate-fade-in'}`}
        onClick={request_close}
      />
      {resellers_open && resellers.length > 0 && (
        <ResellersSheet
          resellers={resellers}
          exiting={state.sheet === 'closing' || closing}
          accent={picture.accent}
          onCloseResellers={close_resellers}
        />
      )}
      <section
        class={`panel ${closing ? 'animate-panel-out exiting' : 'animate-panel-in'}`}
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={product.name}
        style={panel_style}
      >
        <div class="panel-header">
          <ProductPicture
            picture={picture}
            name={product.name}
            layers={[{ soft: 'panel-picture', blur: 40 }]}
            initial_class="panel-initial"
          />
          <span class="panel-header-shade" aria-hidden="true" />
          <button type="button" class="panel-close focus-ring" aria-label="Close" onClick={request_close}>
            ✕
          </button>
          <h2 class="panel-title" title={product.name}>
            {product.name}
          </h2>
        </div>

        <div class="versions">
          <div class="versions-label">Versions</div>
          {panel_error != null && (
            <p class="panel-error" role="alert">
              {panel_error}
              <button type="button" class="panel-retry" onClick={() => location.reload()}>
                Retry
              </button>
            </p>
          )}
          {versions.phase === 'loading' && (
            <div class="versions-placeholder" aria-hidden="true">
              {[0, 1, 2].map((i) => (
                <div key={i} class="placeholder-row">
                  <span class="placeholder-dot skeleton-shimmer" />
                  <span class="placeholder-bar skeleton-shimmer" />
                </div>
              ))}
            </div>
          )}
          {versions.phase === 'loaded' && (
            <div class="version-list" role="group" aria-label="Versions">
              {versions.list.map((version, i) => {
                const selected = i === selected_index;
                return (
                  <button
                    type="button"
                    key={i}
                    class={`version-row focus-ring${selected ? ' accent-row' : ''}`}
                    disabled={busy}
                    aria-pressed={selected}
                    data-version-path={version.path}
                    onClick={() => send({ type: 'select', index: i })}
                  >
                    <span class={`version-mark${selected ? ' accent-border' : ''}`}>
                      {selected && <span class="version-dot accent-bg" />}
                    </span>
                    <span class="version-name">{strip_exe(version.file)}</span>
                    {i === 0 && selected && <span class="version-latest accent-text">latest</span>}
                    <span class="version-size">
                      {version.downloaded ? 'installed · ' : ''}
                      {format_size(version.size)}
                    </span>
                  </button>
                );
              })}
              {versions.list.length === 0 && <div class="versions-empty">No .exe files in this folder yet.</div>}
            </div>
          )}
        </div>

        <div class="panel-footer">
          <div
            class={`progress-track${status === 'syncing' ? ' active' : ''}`}
            role="progressbar"
            aria-label="Install progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.floor(shown_percent + 0.5)}
          >
            <div class="progress-fill accent-bg" style={{ width: `${shown_percent}%` }} />
          </div>
          <button
            type="button"
            class="accent-btn btn-primary focus-ring"
            disabled={!chosen || busy}
            onClick={start_install}
          >
            {primary_label(status, chosen, progress)}
          </button>
          {line != null && (
            <div class="status-line" role="status">
              {line}
            </div>
          )}
          <div class="panel-actions">
            <button
              type="button"
              class="btn-ghost focus-ring panel-action"
              onClick={() => open_product_folder(product_id)}
            >
              Open folder
            </button>
            {show_store && (
              <button type="button" class="btn-ghost focus-ring panel-action" onClick={() => open_url(store)}>
                Store
              </button>
            )}
            {show_resellers && (
              <button
                type="button"
                ref={resellers_toggle}
                class={`btn-ghost focus-ring panel-action${resellers_open ? ' open' : ''}`}
                aria-expanded={resellers_open}
                onClick={toggle_resellers}
              >
                {`Resellers · ${resellers.length}`}
              </button>
            )}
          </div>
        </div>
      </section>
    </div>
  );
}
