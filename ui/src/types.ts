// Records as the native side sends them (snake_case keys).

export interface ResellerEntry {
  name: string;
  url: string;
  payments: string[];
}

export interface ProductEntry {
  id: string;
  name: string;
  image: string | null;
  featured: boolean;
  order: number;
  store: string | null;
  resellers: ResellerEntry[];
}

export interface VersionEntry {
  file: string;
  path: string;
  size: number;
  downloaded: boolean;
}

export interface InstallProgress {
  product_id: string;
  phase: string;
  index: number;
  total_files: number;
  current_file: string;
  file_bytes_done: number;
  file_bytes_total: number;
}

// 'failed' (the last install was refused) reads and acts as 'idle'.
export type InstallStatus = 'idle' | 'syncing' | 'launching' | 'launched' | 'failed';
