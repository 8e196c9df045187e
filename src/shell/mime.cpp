/*
 * Picks a content type for a path from the extension of its last path segment, falling back to a
 * generic binary type.
 */
#include "shell/mime.hpp"

#include <array>
#include <utility>

namespace kolvane::shell {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  for (const auto& [extension, type] : kTypes) {
    // The name must be longer than the extension, so "/.js" gets the fallback. Matching is case
    // sensitive, so "/a.PNG" gets the fallback too.
    if (name.size() > extension.size() && name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kolvane::shell
