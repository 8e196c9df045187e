/*
 * Lists a product's version files: it lists the bucket objects under the product id, keeps each
 * one that version_entry_for_object accepts against the product's folder, and sorts the kept
 * entries newest first. A failure of the bucket client, the listing or the folder lookup is
 * returned instead.
 */
#include "commands/version_list.hpp"

#include "commands/local_paths.hpp"
#include "commands/version_files.hpp"

namespace kolvane {

Result<std::vector<VersionEntry>> get_versions(const AppState& state, const AppHandle& app,
                                               std::string product_id) {
  auto bucket = bucket_client(state);
  if (!bucket) return fail(std::move(bucket).error());
  auto objects = r2::list_objects(**bucket, product_id);
  if (!objects) return fail(std::move(objects).error());
  auto folder = product_dir(app, product_id);
  if (!folder) return fail(std::move(folder).error());

  // Passed on so that each object key can be matched against the product id with its separator.
  const std::string prefix = product_id + "/";
  std::vector<VersionEntry> versions;
  for (const auto& object : *objects) {
    if (auto entry = version_entry_for_object(object, prefix, *folder)) {
      versions.push_back(std::move(*entry));
    }
  }
  sort_versions(versions);
  return versions;
}

}  // namespace kolvane
