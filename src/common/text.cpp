/*
 * Trims Unicode White_Space from both ends of UTF-8 text and returns a view into the same buffer.
 * ICU's macros step one code point at a time.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kolvane {
namespace {

// ICU reports an ill-formed sequence as a negative code point. It counts as non-space here, so the
// trim stops there.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Walk in from both ends by whole code points; a broken sequence stops the walk.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  // For example, "  ab\t" gives begin 2 and end 4, so the result is "ab". All-space text gives
  // begin == end and an empty view.
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace kolvane
