#pragma once
// The one UTF-8 decoder of the program, and the character classes built on it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

struct Utf8Step {
  std::optional<char32_t> code_point;  // nothing: an ill-formed sequence
  // Bytes read: the whole sequence, or for an ill-formed one its longest well-formed start
  // (at least one byte), so that each maximal ill-formed part counts once.
  std::size_t length = 0;
};

// The code point that starts at byte `at` (< bytes.size()). Overlong forms, surrogates and
// values above U+10FFFF are ill-formed.
Utf8Step next_code_point(std::string_view bytes, std::size_t at);

// Bytes as UTF-8 text, each maximal ill-formed part replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// General categories L* (letters of every script) and Nd (decimal digits of every script).
bool is_letter_or_digit(char32_t c);

}  // namespace kolvane
