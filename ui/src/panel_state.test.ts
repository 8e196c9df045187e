import { describe, expect, test } from 'vitest';
import {
  INITIAL_PANEL_STATE,
  is_busy,
  panel_reducer,
  selected_version,
  type PanelAction,
  type PanelState,
} from './panel_state';
import type { InstallProgress, InstallStatus, VersionEntry } from './types';

const LIST: VersionEntry[] = [
  { file: '1.2.0.exe', path: 'win/1.2.0.exe', size: 1536, downloaded: false },
  { file: '1.1.0.EXE', path: '1.1.0.EXE', size: 10, downloaded: true },
];

const EVENT: InstallProgress = {
  product_id: 'alpha',
  phase: 'download',
  index: 1,
  total_files: 4,
  current_file: '1.2.0.exe',
  file_bytes_done: 512,
  file_bytes_total: 1024,
};

const state = (fields: Partial<PanelState> = {}): PanelState => ({
  ...INITIAL_PANEL_STATE,
  versions: { phase: 'loaded', list: LIST },
  ...fields,
});

// Applies the actions in order, from `from`.
const run = (from: PanelState, ...actions: PanelAction[]) => actions.reduce(panel_reducer, from);

describe('versions', () => {
  test.each<[string, PanelAction, Partial<PanelState>]>([
    ['an answer gives the list', { type: 'versions_loaded', list: LIST }, { versions: { phase: 'loaded', list: LIST } }],
    ['an empty answer is a list', { type: 'versions_loaded', list: [] }, { versions: { phase: 'loaded', list: [] } }],
    [
      'a rejection fails the list and shows its text',
      { type: 'versions_failed', error: 'R2 list failed (403 Forbidden): denied' },
      { versions: { phase: 'failed' }, panel_error: 'R2 list failed (403 Forbidden): denied' },
    ],
  ])('%s', (_, action, expected) => {
    expect(panel_reducer(INITIAL_PANEL_STATE, action)).toEqual({ ...INITIAL_PANEL_STATE, ...expected });
  });

  test.each<[string, PanelState, VersionEntry | null]>([
    ['still loading', INITIAL_PANEL_STATE, null],
    ['failed', { ...INITIAL_PANEL_STATE, versions: { phase: 'failed' } }, null],
    ['empty list', state({ versions: { phase: 'loaded', list: [] } }), null],
    ['first row', state(), LIST[0]],
    ['second row', state({ selected_index: 1 }), LIST[1]],
  ])('selected version: %s', (_, from, version) => {
    expect(selected_version(from)).toEqual(version);
  });

  test('selecting a row moves the selection; the same row changes nothing', () => {
    expect(panel_reducer(state(), { type: 'select', index: 1 }).selected_index).toBe(1);
    const from = state();
    expect(panel_reducer(from, { type: 'select', index: 0 })).toBe(from);
  });
});

describe('install', () => {
  test.each<[InstallStatus, boolean]>([
    ['idle', false],
    ['syncing', true],
    ['launching', true],
    ['launched', false],
    ['failed', false],
  ])('%s busy: %s', (install, busy) => {
    expect(is_busy(install)).toBe(busy);
  });

  // From, action, the install status after it (null: refused, the very same state comes back).
  test.each<[InstallStatus, PanelAction, InstallStatus | null]>([
    ['idle', { type: 'install_started' }, 'syncing'],
    ['launched', { type: 'install_started' }, 'syncing'],
    ['failed', { type: 'install_started' }, 'syncing'],
    ['syncing', { type: 'install_started' }, null],
    ['launching', { type: 'install_started' }, null],
    ['syncing', { type: 'install_answered', path: 'win/1.2.0.exe' }, 'launching'],
    ['syncing', { type: 'install_failed', error: 'refused' }, 'failed'],
    ['launching', { type: 'launched' }, 'launched'],
    ['syncing', { type: 'launched' }, null],
    ['launched', { type: 'launched' }, null],
    ['failed', { type: 'launched' }, null],
  ])('%s, then %j', (install, action, after) => {
    const from = state({ install });
    const next = panel_reducer(from, action);
    if (after == null) expect(next).toBe(from);
    else expect(next.install).toBe(after);
  });

  test.each<[string, PanelState]>([
    ['while the list loads', INITIAL_PANEL_STATE],
    ['when the list failed', { ...INITIAL_PANEL_STATE, versions: { phase: 'failed' } }],
    ['with an empty list', state({ versions: { phase: 'loaded', list: [] } })],
  ])('no install starts %s', (_, from) => {
    expect(panel_reducer(from, { type: 'install_started' })).toBe(from);
  });

  test('a start clears the last event; later events replace it and stay after the install', () => {
    const started = run(state({ progress: EVENT }), { type: 'install_started' });
    expect(started.progress).toBeNull();
    const done = { ...EVENT, phase: 'done', index: 4 };
    const after = run(started, { type: 'progress', event: EVENT }, { type: 'progress', event: done }, {
      type: 'install_answered',
      path: 'win/1.2.0.exe',
    });
    expect(after.progress).toEqual(done);
    // Events of a still running install move the bar in any status.
    expect(run(after, { type: 'launched' }, { type: 'progress', event: EVENT }).progress).toEqual(EVENT);
  });

  test('an answer marks every entry of the installed path as on disk, and only those', () => {
    const list = [...LIST, { ...LIST[0], file: 'copy.exe' }];
    const after = run(state({ versions: { phase: 'loaded', list } }), { type: 'install_started' }, {
      type: 'install_answered',
      path: 'win/1.2.0.exe',
    });
    expect(after.versions).toEqual({
      phase: 'loaded',
      list: [{ ...list[0], downloaded: true }, list[1], { ...list[2], downloaded: true }],
    });
  });

  test('a refused install shows its text, which outlives a later success', () => {
    const failed = run(state(), { type: 'install_started' }, { type: 'install_failed', error: 'size mismatch' });
    expect(failed).toMatchObject({ install: 'failed', panel_error: 'size mismatch' });
    const again = run(failed, { type: 'install_started' }, { type: 'install_answered', path: 'win/1.2.0.exe' }, {
      type: 'launched',
    });
    expect(again).toMatchObject({ install: 'launched', panel_error: 'size mismatch' });
  });
});

describe('panel and sheet', () => {
  // From, action, what changes (null: refused, the very same state comes back).
  test.each<[Partial<PanelState>, PanelAction, Partial<PanelState> | null]>([
    [{ panel: 'open' }, { type: 'close' }, { panel: 'closing' }],
    [{ panel: 'closing' }, { type: 'close' }, null],
    [{ sheet: 'closed' }, { type: 'open_sheet' }, { sheet: 'open' }],
    [{ sheet: 'open' }, { type: 'open_sheet' }, null],
    [{ sheet: 'closing' }, { type: 'open_sheet' }, null],
    [{ sheet: 'open' }, { type: 'close_sheet' }, { sheet: 'closing' }],
    [{ sheet: 'closing' }, { type: 'close_sheet' }, null],
    [{ sheet: 'closed' }, { type: 'close_sheet' }, null],
    [{ sheet: 'closing' }, { type: 'sheet_closed' }, { sheet: 'closed' }],
    // The sheet can open and close while the panel leaves; the panel's exit takes it along.
    [{ panel: 'closing', sheet: 'closed' }, { type: 'open_sheet' }, { sheet: 'open' }],
    [{ panel: 'closing', sheet: 'open' }, { type: 'close_sheet' }, { sheet: 'closing' }],
  ])('%j, then %j', (fields, action, changes) => {
    const from = state(fields);
    const next = panel_reducer(from, action);
    if (changes == null) expect(next).toBe(from);
    else expect(next).toEqual({ ...from, ...changes });
  });
});
