#pragma once
// The texts of the bucket's replies: status lines, XML element texts, listed sizes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::r2 {

// "404 Not Found"; codes without a standard phrase read "<unknown status code>".
std::string status_text(long status);

// The text of every <name>...</name> in document order, with the six references undone.
std::vector<std::string> xml_texts(std::string_view xml, std::string_view name);
std::optional<std::string> xml_first(std::string_view xml, std::string_view name);

// A listed Size: trimmed of Unicode white space, an optional '+' and decimal digits that fit
// 64 bits; anything else is 0.
std::uint64_t parse_size(std::string_view text);
// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kolvane::r2
