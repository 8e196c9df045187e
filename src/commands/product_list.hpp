#pragma once
// The command "list_products": every product folder of the bucket, described by the root
// information file or the folder's own, in the catalogue's order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "common/result.hpp"

namespace kolvane {

struct ResellerEntry {
  std::string name;
  std::string url;
  std::vector<std::string> payments;
};

struct ProductEntry {
  std::string id;
  std::string name;
  std::optional<std::string> image;
  bool featured = false;
  std::int64_t order = INT64_MAX;
  std::optional<std::string> store;
  std::vector<ResellerEntry> resellers;
};

Result<std::vector<ProductEntry>> list_products(const AppState& state);

}  // namespace kolvane
