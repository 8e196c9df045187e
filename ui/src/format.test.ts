import { describe, expect, test } from 'vitest';
import { format_size, initial_of, name_head, percent, primary_label, status_line, strip_exe } from './format';
import type { InstallProgress, InstallStatus, VersionEntry } from './types';

function event(fields: Partial<InstallProgress>): InstallProgress {
  return {
    product_id: 'alpha',
    phase: 'download',
    index: 0,
    total_files: 1,
    current_file: 'a.bin',
    file_bytes_done: 0,
    file_bytes_total: 0,
    ...fields,
  };
}

describe('format_size', () => {
  test.each<[number | null | undefined, string]>([
    [undefined, '0 B'],
    [null, '0 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1075, '1.0 KB'], // 1.0498…
    [1127, '1.1 KB'], // 1.1005…
    [1996, '1.9 KB'], // 1.949… stays below the half
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5_368_709_120, '5.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
    [1024 ** 6, '1048576.0 TB'],
  ])('%s -> %s', (n, text) => {
    expect(format_size(n)).toBe(text);
  });
});

describe('strip_exe', () => {
  test.each([
    ['1.4.2.exe', '1.4.2'],
    ['1.4.2.EXE', '1.4.2'],
    ['1.4.2.Exe', '1.4.2'],
    ['a.exe.exe', 'a.exe'],
    ['bin/data.pak', 'bin/data.pak'],
    ['exe', 'exe'],
    ['.exe', ''],
    ['setup.exe.bak', 'setup.exe.bak'],
  ])('%s -> %s', (text, stripped) => {
    expect(strip_exe(text)).toBe(stripped);
  });
});

describe('percent', () => {
  test.each<[string, InstallProgress | null, number]>([
    ['no event', null, 0],
    ['no files', event({ total_files: 0, index: 0 }), 0],
    ['no files, done', event({ total_files: 0, phase: 'done' }), 0],
    ['half of the second of four', event({ index: 1, total_files: 4, file_bytes_done: 512, file_bytes_total: 1024 }), 37.5],
    ['unknown file length counts as nothing', event({ index: 2, total_files: 4, file_bytes_done: 99, file_bytes_total: 0 }), 50],
    ['done', event({ phase: 'done', index: 4, total_files: 4 }), 100],
    ['never above 100', event({ index: 3, total_files: 4, file_bytes_done: 4096, file_bytes_total: 1024 }), 100],
    ['above 4 GiB', event({ index: 0, total_files: 1, file_bytes_done: 2 ** 32 + 2 ** 31, file_bytes_total: 2 ** 33 }), 75],
  ])('%s', (_, progress, value) => {
    expect(percent(progress)).toBe(value);
  });
});

describe('button label and status line', () => {
  const fresh: VersionEntry = { file: '1.0.exe', path: '1.0.exe', size: 10, downloaded: false };
  const installed: VersionEntry = { ...fresh, downloaded: true };
  const quarter = event({ index: 1, total_files: 4, file_bytes_done: 512, file_bytes_total: 1024, current_file: '1.2.0.exe' });

  test.each<[InstallStatus, VersionEntry | null, InstallProgress | null, string, string | null]>([
    ['idle', fresh, null, 'Install & Launch', null],
    ['idle', installed, null, 'Launch', null],
    ['idle', null, null, 'Install & Launch', null],
    ['idle', installed, quarter, 'Launch', null],
    // A refused install reads as idle.
    ['failed', installed, quarter, 'Launch', null],
    ['failed', fresh, quarter, 'Install & Launch', null],
    ['syncing', fresh, null, '0%', 'Preparing…'],
    ['syncing', fresh, quarter, '38%', 'Downloading 1.2.0 · 2/4'],
    ['syncing', fresh, { ...quarter, current_file: 'bin/data.pak' }, '38%', 'Downloading bin/data.pak · 2/4'],
    ['syncing', fresh, event({ phase: 'done', index: 4, total_files: 4 }), '100%', 'Preparing…'],
    ['syncing', fresh, event({ index: 0, total_files: 3, file_bytes_done: 1, file_bytes_total: 2 }), '17%', 'Downloading a.bin · 1/3'],
    ['launching', fresh, quarter, 'Launching…', 'Launching…'],
    ['launched', fresh, quarter, 'Launched ✓', 'Launched successfully.'],
    ['launched', null, null, 'Launched ✓', 'Launched successfully.'],
  ])('%s with %j / %j', (status, version, progress, label, line) => {
    expect(primary_label(status, version, progress)).toBe(label);
    expect(status_line(status, progress)).toBe(line);
  });
});

describe('initial_of', () => {
  test.each([
    ['alpha', 'A'],
    ['', ''],
    ['éclair', 'É'],
    ['🎮 Games', '🎮'],
  ])('%s -> %s', (name, initial) => {
    expect(initial_of(name)).toBe(initial);
  });
});

describe('name_head', () => {
  test.each([
    ['', ''],
    ['Ox', 'Ox'],
    ['Cobalt', 'Cobalt'],
    ['Cobalt Keys', 'Cobalt…'],
    ['Four Ways', 'Four W…'],
    // Whole code points: an astral character is never cut in half.
    ['🎮🎮🎮🎮🎮🎮🎮', '🎮🎮🎮🎮🎮🎮…'],
    ['éclair', 'éclair'],
  ])('%s -> %s', (name, head) => {
    expect(name_head(name)).toBe(head);
  });
});
