import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { error_text, invoke, listen, type Unlisten } from './bridge';
import { LAUNCHED_AFTER_MS, PANEL_CLOSE_MS, SHEET_CLOSE_MS } from './constants';
import { step_focus, tabbable_in } from './focus';
import { format_size, initial_of, percent, primary_label, status_line, strip_exe } from './format';
import { useAlive, useImageAccent, useTimers } from './hooks';
import { ResellersSheet } from './ResellersSheet';
import type { InstallProgress, InstallStatus, ProductEntry, VersionEntry } from './types';

export interface ProductPanelProps {
  product: ProductEntry;
  unbranded: boolean;
  onClose: () => void;
}

export function ProductPanel({ product, unbranded, onClose }: ProductPanelProps) {
  const [versions, set_versions] = useState<VersionEntry[] | null>(null);
  const [panel_error, set_panel_error] = useState<string | null>(null);
  const [selected_index, set_selected_index] = useState(0);
  const [status, set_status_state] = useState<InstallStatus>('idle');
  const [progress, set_progress] = useState<InstallProgress | null>(null);
  const [image_failed, set_image_failed] = useState(false);
  const [closing, set_closing] = useState(false);
  const [resellers_open, set_resellers_open] = useState(false);
  const [resellers_closing, set_resellers_closing] = useState(false);

  const alive = useAlive();
  const schedule = useTimers();
  const on_close = useRef(onClose);
  on_close.current = onClose;
  // Mirrors read by handlers that can fire twice before a render (double presses, keys).
  const status_now = useRef<InstallStatus>('idle');
  const closing_now = useRef(false);
  const resellers_open_now = useRef(false);
  const resellers_closing_now = useRef(false);
  resellers_open_now.current = resellers_open;

  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const resellers_toggle = useRef<HTMLButtonElement>(null);
  const sheet = () => layer.current?.querySelector('.sheet') ?? null;

  const product_id = product.id;
  const image = product.image;

  const set_status = (next: InstallStatus) => {
    status_now.current = next;
    set_status_state(next);
  };

  const request_close = () => {
    if (closing_now.current) return;
    closing_now.current = true;
    set_closing(true);
    schedule(() => on_close.current(), PANEL_CLOSE_MS);
  };

  const close_resellers = () => {
    if (resellers_closing_now.current) return;
    resellers_closing_now.current = true;
    set_resellers_closing(true);
    schedule(() => {
      // Focus in the leaving sheet would fall out of the panel: it goes back to the sheet's button.
      if (sheet()?.contains(document.activeElement)) resellers_toggle.current?.focus();
      resellers_closing_now.current = false;
      set_resellers_open(false);
      set_resellers_closing(false);
    }, SHEET_CLOSE_MS);
  };

  const handlers = useRef({ request_close, close_resellers });
  handlers.current = { request_close, close_resellers };

  useEffect(() => {
    invoke<VersionEntry[]>('get_versions', { productId: product_id }).then(
      (list) => {
        if (alive.current) set_versions(list);
      },
      (e) => {
        if (alive.current) set_panel_error(error_text(e));
      },
    );

    let listening = true;
    let unlisten: Unlisten | null = null;
    listen('install-progress', (payload) => {
      const event = payload as InstallProgress | null;
      if (listening && event && event.product_id === product_id) set_progress(event);
    }).then(
      (stop) => {
        if (listening) unlisten = stop;
        else stop();
      },
      () => {},
    );

    const on_key = (e: KeyboardEvent) => {
      if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
        // A modal panel: Tab cycles through the panel, then the resellers sheet, and back.
        e.preventDefault();
        step_focus([panel.current, sheet()], e.shiftKey);
        return;
      }
      if (e.key !== 'Escape') return;
      if (resellers_open_now.current) handlers.current.close_resellers();
      else handlers.current.request_close();
    };
    window.addEventListener('keydown', on_key);
    tabbable_in(panel.current)[0]?.focus({ preventScroll: true });

    return () => {
      listening = false;
      unlisten?.();
      window.removeEventListener('keydown', on_key);
    };
  }, []);

  const accent = useImageAccent(image, image_failed);
  const selected_version = versions?.[selected_index] ?? null;
  const busy = status === 'syncing' || status === 'launching';
  const shown_percent = percent(progress);
  const line = status_line(status, progress);

  const start_install = () => {
    const version = selected_version;
    if (!version || status_now.current === 'syncing' || status_now.current === 'launching') return;
    set_status('syncing');
    set_progress(null);
    const path = version.path;
    invoke('install_and_launch', { productId: product_id, file: path }).then(
      () => {
        if (!alive.current) return;
        set_status('launching');
        schedule(() => {
          if (status_now.current === 'launching') set_status('launched');
        }, LAUNCHED_AFTER_MS);
        set_versions((list) => list && list.map((v) => (v.path === path ? { ...v, downloaded: true } : v)));
      },
      (e) => {
        if (!alive.current) return;
        set_panel_error(error_text(e));
        set_status('idle');
      },
    );
  };

  const open_folder = () => void invoke('open_product_folder', { productId: product_id }).catch(() => {});
  const store = product.store;
  const resellers = product.resellers ?? [];
  const show_store = !unbranded && !!store;
  const show_resellers = !unbranded && resellers.length > 0;
  const panel_style = { '--pa': accent } as JSX.CSSProperties;

  return (
    <div class="panel-layer" ref={layer}>
      <div
        class={`panel-backdrop ${closing ? 'animate-fade-out exiting' : 'animate-fade-in'}`}
        onClick={request_close}
      />
      {resellers_open && resellers.length > 0 && (
        <ResellersSheet
          resellers={resellers}
          exiting={resellers_closing || closing}
          accent={accent}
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
          {image && !image_failed ? (
            <img class="panel-picture" src={image} alt="" onError={() => set_image_failed(true)} />
          ) : (
            <span class="panel-initial" aria-hidden="true">
              {initial_of(product.name)}
            </span>
          )}
          <span class="panel-header-shade" aria-hidden="true" />
          <button type="button" class="panel-close focus-ring" aria-label="Close" onClick={request_close}>
            ✕
          </button>
          <h2 class="panel-title">{product.name}</h2>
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
          {versions == null && panel_error == null && (
            <div class="versions-placeholder" aria-hidden="true">
              {[0, 1, 2].map((i) => (
                <div key={i} class="placeholder-row">
                  <span class="placeholder-dot skeleton-shimmer" />
                  <span class="placeholder-bar skeleton-shimmer" />
                </div>
              ))}
            </div>
          )}
          {versions != null && (
            <div class="version-list" role="group" aria-label="Versions">
              {versions.map((version, i) => {
                const selected = i === selected_index;
                return (
                  <button
                    type="button"
                    key={i}
                    class={`version-row focus-ring${selected ? ' accent-row' : ''}`}
                    disabled={busy}
                    aria-pressed={selected}
                    data-version-path={version.path}
                    onClick={() => set_selected_index(i)}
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
              {versions.length === 0 && <div class="versions-empty">No .exe files in this folder yet.</div>}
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
            disabled={!selected_version || busy}
            onClick={start_install}
          >
            {primary_label(status, selected_version, progress)}
          </button>
          {line != null && (
            <div class="status-line" role="status">
              {line}
            </div>
          )}
          <div class="panel-actions">
            <button type="button" class="btn-ghost focus-ring panel-action" onClick={open_folder}>
              Open folder
            </button>
            {show_store && (
              <button
                type="button"
                class="btn-ghost focus-ring panel-action"
                onClick={() => void invoke('open_url', { url: store }).catch(() => {})}
              >
                Store
              </button>
            )}
            {show_resellers && (
              <button
                type="button"
                ref={resellers_toggle}
                class={`btn-ghost focus-ring panel-action${resellers_open ? ' open' : ''}`}
                aria-expanded={resellers_open}
                onClick={() => (resellers_open_now.current ? close_resellers() : set_resellers_open(true))}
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
