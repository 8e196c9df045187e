/*
 * Assembles product list entries from bucket folder names, the root information file and each
 * folder's own file, and picks the objects an install downloads. build_product_entries takes a
 * folder's fields from the root entry when there is one, else from the folder's file, else uses
 * the folder name. It then attaches https resellers through resellers_for_product. plan_install
 * keeps the objects under the product folder, optionally narrows version-named executables to the
 * chosen one and records which file to launch, then refuses any path that leaves the folder.
 */
#include "commands/catalogue.hpp"

#include <climits>

#include "commands/local_paths.hpp"
#include "commands/ordering.hpp"
#include "commands/version_files.hpp"
#include "common/text.hpp"

namespace kolvane {
namespace {

// A missing, empty or all-white-space value becomes absent; "  a.png " becomes "a.png".
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// "v1/app.exe" gives "app.exe"; text without a slash is returned whole, and a trailing slash gives
// "".
std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> folders_without_root_info(
    const std::vector<std::string>& folders,
    const std::unordered_map<std::string, InfoJson>& root_products) {
  std::vector<std::string> missing;
  for (const auto& folder : folders) {
    if (!root_products.contains(folder)) missing.push_back(folder);
  }
  return missing;
}

std::vector<ResellerEntry> resellers_for_product(const std::vector<RootReseller>& resellers,
                                                 std::string_view folder) {
  std::vector<ResellerEntry> entries;
  for (const auto& reseller : resellers) {
    // A reseller whose link is not https is dropped entirely, even if it sells this folder.
    if (!is_https_link(reseller.url)) continue;
    bool sells = false;
    for (const auto& product : reseller.products) sells = sells || product == folder;
    if (!sells) continue;
    ResellerEntry entry{reseller.name, reseller.url, {}};
    // Payments are trimmed, blanks dropped and repeats after trimming dropped, keeping the first:
    // [" Card", "Card ", ""] becomes ["Card"].
    for (const auto& payment : reseller.payments) {
      const auto trimmed = trim_white_space(payment);
      if (trimmed.empty()) continue;
      bool repeated = false;
      for (const auto& kept : entry.payments) repeated = repeated || kept == trimmed;
      if (!repeated) entry.payments.emplace_back(trimmed);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ProductEntry> build_product_entries(
    const std::vector<std::string>& folders, const RootInfo& root,
    const std::unordered_map<std::string, InfoJson>& folder_infos) {
  std::vector<ProductEntry> products;
  products.reserve(folders.size());
  for (const auto& folder : folders) {
    const InfoJson* info = nullptr;
    // The root entry wins outright; the folder's own file is used only when the root lacks the
    // folder, and the two are never merged.
    if (auto hit = root.products.find(folder); hit != root.products.end()) {
      info = &hit->second;
    } else if (auto own = folder_infos.find(folder); own != folder_infos.end()) {
      info = &own->second;
    }
    ProductEntry product;
    product.id = folder;
    product.name = folder;
    if (info != nullptr) {
      if (info->name) product.name = *info->name;
      product.image = trimmed_or_absent(info->image);
      product.featured = info->featured.value_or(false);
      // An absent order takes the same INT64_MAX as a product with no information at all.
      product.order = info->order.value_or(INT64_MAX);
      auto store = trimmed_or_absent(info->store);
      // The store link is kept only when it is non-blank and https.
      if (store && is_https_link(*store)) product.store = std::move(store);
    }
    product.resellers = resellers_for_product(root.resellers, folder);
    products.push_back(std::move(product));
  }
  return products;
}

Result<InstallPlan> plan_install(const std::vector<r2::ObjectEntry>& objects,
                                 std::string_view product_id,
                                 const std::optional<std::string>& file) {
  const std::string prefix = std::string(product_id) + "/";
  InstallPlan plan;
  for (const auto& object : objects) {
    const std::string_view key = object.key;
    // For product "game", "game/v1/app.exe" gives path "v1/app.exe". "games/x" is skipped because
    // the prefix includes the slash, and so are the folder marker "game/" and any key ending in
    // '/'.
    if (!key.starts_with(prefix) || key.size() == prefix.size() || key.ends_with('/')) continue;
    plan.files.push_back({object, std::string(key.substr(prefix.size()))});
  }
  if (plan.files.empty()) {
    return fail("No files found in bucket folder '" + std::string(product_id) + "'");
  }

  // Backslashes become slashes, so a selection of "v1\app.exe" compares equal to "v1/app.exe".
  if (file && !file->empty()) {
    std::string selection = *file;
    for (auto& c : selection) c = c == '\\' ? '/' : c;
    const auto selection_name = last_component(selection);
    // Matching on the final name lets "app.exe" select "v1/app.exe"; with several such files, each
    // of them is kept.
    const auto matches = [&](const InstallFile& entry) {
      return entry.path == selection || last_component(entry.path) == selection_name;
    };
    // Only version-named executables that do not match are removed; every other file stays in the
    // plan.
    std::erase_if(plan.files, [&](const InstallFile& entry) {
      return is_version_named_exe(entry.object.key) && !matches(entry);
    });
    // The launch file is the first match in listing order.
    for (std::size_t i = 0; i < plan.files.size() && !plan.launch_index; ++i) {
      if (matches(plan.files[i])) plan.launch_index = i;
    }
    if (!plan.launch_index) {
      return fail("Selected version '" + selection + "' was not found in bucket folder '" +
                  std::string(product_id) + "'");
    }
  }

  // Checked after narrowing, over every file that remains.
  for (const auto& entry : plan.files) {
    if (!stays_inside(entry.path)) return fail(outside_folder_text(entry.object.key));
  }
  return plan;
}

}  // namespace kolvane
