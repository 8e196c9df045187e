// The native side's commands and event as the page calls them: one typed wrapper per name.
import { invoke, listen, type Bridge, type Unlisten } from './bridge';
import type { InstallProgress, ProductEntry, VersionEntry } from './types';

// Calls that only open something or change the window: their answer and any rejection are dropped.
export function ignore_outcome(call: Promise<unknown>): void {
  call.catch(() => {});
}

export function page_commands(bridge: Bridge) {
  return {
    is_unbranded: () => bridge.invoke<boolean>('is_unbranded'),
    list_products: () => bridge.invoke<ProductEntry[]>('list_products'),
    get_versions: (product_id: string) => bridge.invoke<VersionEntry[]>('get_versions', { productId: product_id }),
    // Answers with the started program's path.
    install_and_launch: (product_id: string, file: string) =>
      bridge.invoke<string>('install_and_launch', { productId: product_id, file }),
    open_product_folder: (product_id: string) =>
      ignore_outcome(bridge.invoke('open_product_folder', { productId: product_id })),
    open_url: (url: string) => ignore_outcome(bridge.invoke('open_url', { url })),
    listen_install_progress: (handler: (event: InstallProgress | null) => void): Promise<Unlisten> =>
      bridge.listen('install-progress', (payload) => handler(payload as InstallProgress | null)),
  };
}

export const {
  is_unbranded,
  list_products,
  get_versions,
  install_and_launch,
  open_product_folder,
  open_url,
  listen_install_progress,
} = page_commands({ invoke, listen });
