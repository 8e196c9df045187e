#pragma once
// Building the product list from the bucket's folders and information files, and choosing an
// install's files. Pure: the bucket reads happen in the command bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/info_json.hpp"
#include "commands/product_list.hpp"
#include "r2/client.hpp"

namespace kolvane {

inline constexpr std::string_view kNoFoldersText =
    "The bucket contains no folders. Each product must live in its own folder.";

// The folders, in order, that the root file's products map does not describe.
std::vector<std::string> folders_without_root_info(
    const std::vector<std::string>& folders,
    const std::unordered_map<std::string, InfoJson>& root_products);

// The ResellerEntry of every https reseller (already in root-reseller order) selling `folder`.
std::vector<ResellerEntry> resellers_for_product(const std::vector<RootReseller>& resellers,
                                                 std::string_view folder);

// One product per folder, in folder order (unsorted): the root entry first, then the folder's
// own file, else the fallbacks. `root.resellers` must already be sorted.
std::vector<ProductEntry> build_product_entries(
    const std::vector<std::string>& folders, const RootInfo& root,
    const std::unordered_map<std::string, InfoJson>& folder_infos);

struct InstallFile {
  r2::ObjectEntry object;
  std::string path;  // the key without "{product id}/"
};

struct InstallPlan {
  std::vector<InstallFile> files;
  std::optional<std::size_t> launch_index;  // the first file matching the chosen version
};

// The install's file list from the product's listing: every file below "{product id}/",
// narrowed to the chosen version when `file` is given and not empty. Refuses any path that
// would lead outside the product folder.
Result<InstallPlan> plan_install(const std::vector<r2::ObjectEntry>& objects,
                                 std::string_view product_id,
                                 const std::optional<std::string>& file);

}  // namespace kolvane
