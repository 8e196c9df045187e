#pragma once
// The bucket's information files: "info.json" at the root (RootInfo) and "{folder}/info.json"
// (InfoJson), read strictly: a file is read whole into its record or rejected as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kolvane {

struct InfoJson {
  std::optional<std::string> name;
  std::optional<std::string> image;
  std::optional<bool> featured;
  std::optional<std::int64_t> order;
  std::optional<std::string> store;
  bool operator==(const InfoJson&) const = default;
};

struct RootReseller {
  std::string name;
  std::string url;
  std::vector<std::string> products;
  std::vector<std::string> payments;
  std::optional<std::int64_t> order;
  bool operator==(const RootReseller&) const = default;
};

struct RootInfo {
  std::unordered_map<std::string, InfoJson> products;
  std::vector<RootReseller> resellers;
  bool operator==(const RootInfo&) const = default;
};

// The whole body of a folder's "info.json"; nothing when it is not a valid InfoJson document.
std::optional<InfoJson> read_info_json_document(std::string_view bytes);
// The whole body of the root "info.json"; nothing when it is not a valid RootInfo document.
std::optional<RootInfo> read_root_info_document(std::string_view bytes);

}  // namespace kolvane
