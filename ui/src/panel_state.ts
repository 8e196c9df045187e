// The product panel's state and every change to it, as a pure reducer.
import type { InstallProgress, InstallStatus, VersionEntry } from './types';

export type VersionsState =
  | { phase: 'loading' }
  | { phase: 'loaded'; list: VersionEntry[] }
  | { phase: 'failed' };

export interface PanelState {
  versions: VersionsState;
  // The text of the last refused version list or install; it stays until the panel goes.
  panel_error: string | null;
  selected_index: number;
  install: InstallStatus;
  // The last event of this product's installs; kept after the install ends.
  progress: InstallProgress | null;
  panel: 'open' | 'closing';
  sheet: 'closed' | 'open' | 'closing';
}

export type PanelAction =
  | { type: 'versions_loaded'; list: VersionEntry[] }
  | { type: 'versions_failed'; error: string }
  | { type: 'select'; index: number }
  | { type: 'install_started' }
  | { type: 'install_answered'; path: string }
  | { type: 'install_failed'; error: string }
  | { type: 'launched' }
  | { type: 'progress'; event: InstallProgress }
  | { type: 'close' }
  | { type: 'open_sheet' }
  | { type: 'close_sheet' }
  | { type: 'sheet_closed' };

export const INITIAL_PANEL_STATE: PanelState = {
  versions: { phase: 'loading' },
  panel_error: null,
  selected_index: 0,
  install: 'idle',
  progress: null,
  panel: 'open',
  sheet: 'closed',
};

export function selected_version(state: PanelState): VersionEntry | null {
  return state.versions.phase === 'loaded' ? (state.versions.list[state.selected_index] ?? null) : null;
}

export function is_busy(install: InstallStatus): boolean {
  return install === 'syncing' || install === 'launching';
}

// A refused action gives back the same state object, so its caller knows to do nothing more.
export function panel_reducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case 'versions_loaded':
      return { ...state, versions: { phase: 'loaded', list: action.list } };
    case 'versions_failed':
      return { ...state, versions: { phase: 'failed' }, panel_error: action.error };
    case 'select':
      return action.index === state.selected_index ? state : { ...state, selected_index: action.index };
    case 'install_started':
      if (!selected_version(state) || is_busy(state.install)) return state;
      return { ...state, install: 'syncing', progress: null };
    case 'install_answered': {
      const versions = state.versions;
      if (versions.phase !== 'loaded') return { ...state, install: 'launching' };
      // The installed version reads "installed" without asking the native side again.
      const list = versions.list.map((v) => (v.path === action.path ? { ...v, downloaded: true } : v));
      return { ...state, install: 'launching', versions: { phase: 'loaded', list } };
    }
    case 'install_failed':
      return { ...state, install: 'failed', panel_error: action.error };
    case 'launched':
      return state.install === 'launching' ? { ...state, install: 'launched' } : state;
    case 'progress':
      return { ...state, progress: action.event };
    case 'close':
      return state.panel === 'open' ? { ...state, panel: 'closing' } : state;
    case 'open_sheet':
      return state.sheet === 'closed' ? { ...state, sheet: 'open' } : state;
    case 'close_sheet':
      return state.sheet === 'open' ? { ...state, sheet: 'closing' } : state;
    case 'sheet_closed':
      return state.sheet === 'closed' ? state : { ...state, sheet: 'closed' };
  }
}
