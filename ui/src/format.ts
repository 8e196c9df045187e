import type { InstallProgress, InstallStatus, VersionEntry } from './types';

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function format_size(n: number | null | undefined): string {
  if (n == null || !(n > 0)) return '0 B';
  // Exact power comparisons: a logarithm ratio can land just below a whole number.
  let k = 0;
  while (k < SIZE_UNITS.length - 1 && n >= 1024 ** (k + 1)) k++;
  // Dividing by a power of two is exact, and toFixed breaks exact halves upward.
  return `${(n / 1024 ** k).toFixed(k === 0 ? 0 : 1)} ${SIZE_UNITS[k]}`;
}

export function strip_exe(text: string): string {
  return text.replace(/\.exe$/i, '');
}

export function percent(progress: InstallProgress | null | undefined): number {
  if (!progress || !(progress.total_files > 0)) return 0;
  if (progress.phase === 'done') return 100;
  const fraction =
    progress.file_bytes_total > 0 ? progress.file_bytes_done / progress.file_bytes_total : 0;
  return Math.min(100, ((progress.index + fraction) / progress.total_files) * 100);
}

export function primary_label(
  status: InstallStatus,
  selected: VersionEntry | null | undefined,
  progress: InstallProgress | null | undefined,
): string {
  switch (status) {
    case 'syncing':
      return `${Math.floor(percent(progress) + 0.5)}%`;
    case 'launching':
      return 'Launching…';
    case 'launched':
      return 'Launched ✓';
    default:
      return selected?.downloaded ? 'Launch' : 'Install & Launch';
  }
}

export function status_line(
  status: InstallStatus,
  progress: InstallProgress | null | undefined,
): string | null {
  switch (status) {
    case 'syncing':
      if (progress && progress.phase !== 'done') {
        return `Downloading ${strip_exe(progress.current_file)} · ${progress.index + 1}/${progress.total_files}`;
      }
      return 'Preparing…';
    case 'launching':
      return 'Launching…';
    case 'launched':
      return 'Launched successfully.';
    default:
      return null;
  }
}

// The first character (a whole code point) of a name, upper-cased; empty for an empty name.
export function initial_of(name: string): string {
  for (const c of name) return c.toUpperCase();
  return '';
}

export const NAME_HEAD_CHARS = 6;

// The part of a name that stays readable however narrow its row: its first characters (whole code
// points) and an ellipsis, or the whole name when it is that short.
export function name_head(name: string): string {
  const chars = Array.from(name);
  return chars.length <= NAME_HEAD_CHARS ? name : `${chars.slice(0, NAME_HEAD_CHARS).join('')}…`;
}
