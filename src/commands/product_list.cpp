#include "commands/product_list.hpp"

#include "commands/catalogue.hpp"
#include "commands/ordering.hpp"

namespace kolvane {

Result<std::vector<ProductEntry>> list_products(const AppState& state) {
  auto bucket = bucket_client(state);
  if (!bucket) return fail(std::move(bucket).error());
  const auto& client = **bucket;
  auto folders = r2::list_folders(client);
  if (!folders) return fail(std::move(folders).error());

  // A missing, unreadable or invalid root file simply means there is none.
  RootInfo root;
  if (auto bytes = r2::get_object(client, "info.json")) {
    if (auto parsed = read_root_info_document(*bytes)) root = std::move(*parsed);
  }
  sort_root_resellers(root.resellers);

  // A read this machine could not make says nothing about the folder's file: the call fails
  // rather than show that folder without its information.
  auto fetched_files =
      r2::fetch_info_files(client, folders_without_root_info(*folders, root.products));
  if (!fetched_files) return fail(std::move(fetched_files).error());
  std::unordered_map<std::string, InfoJson> folder_infos;
  for (auto& fetched : *fetched_files) {
    if (!fetched.bytes) continue;
    if (auto parsed = read_info_json_document(*fetched.bytes)) {
      folder_infos.insert_or_assign(std::move(fetched.folder), std::move(*parsed));
    }
  }

  auto products = build_product_entries(*folders, root, folder_infos);
  if (products.empty()) return fail(std::string(kNoFoldersText));
  sort_products(products);
  return products;
}

}  // namespace kolvane
