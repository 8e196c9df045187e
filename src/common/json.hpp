#pragma once
// JSON text as the loader sends it to the page: compact, and never failing on bad UTF-8.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kolvane {

// Compact text of any nlohmann value; invalid UTF-8 (never expected) becomes U+FFFD rather than
// an exception.
template <class Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `text` as one JSON string.
inline std::string json_string(std::string_view text) {
  return compact_json(nlohmann::json(std::string(text)));
}

}  // namespace kolvane
