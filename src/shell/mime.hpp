#pragma once
// Content types of the embedded assets, by file name extension.

#include <string_view>

namespace kolvane::shell {

// "text/html" for "/index.html"; "application/octet-stream" for an unknown extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace kolvane::shell
