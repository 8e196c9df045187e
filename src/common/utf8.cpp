#include "common/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kolvane {

Utf8Step next_code_point(std::string_view bytes, std::size_t at) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t next = at;
  UChar32 c = 0;
  // ICU stops an ill-formed sequence at its first byte that cannot continue it.
  U8_NEXT(data, next, bytes.size(), c);
  Utf8Step step;
  step.length = next - at;
  if (c >= 0) step.code_point = static_cast<char32_t>(c);
  return step;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the well-formed bytes not yet copied
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = next_code_point(bytes, at);
    if (!step.code_point) {
      out.append(bytes.substr(run, at - run));
      out.append("\xEF\xBF\xBD");
      run = at + step.length;
    }
    at += step.length;
  }
  out.append(bytes.substr(run));
  return out;
}

bool is_letter_or_digit(char32_t c) {
  if (c > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

}  // namespace kolvane
