#include "commands/ordering.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace kolvane {

std::string lower_case_full(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale: no language-specific rules (no Turkish dotless i, no Lithuanian dots).
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

bool is_https_link(std::string_view text) { return text.starts_with("https://"); }

bool compare_products(const ProductEntry& a, const ProductEntry& b) {
  if (a.featured != b.featured) return a.featured;
  if (a.order != b.order) return a.order < b.order;
  // std::string compares bytes as unsigned char, which is the order wanted.
  return lower_case_full(a.name) < lower_case_full(b.name);
}

void sort_products(std::vector<ProductEntry>& products) {
  if (products.size() < 2) return;
  std::stable_sort(products.begin(), products.end(), compare_products);
}

void sort_root_resellers(std::vector<RootReseller>& resellers) {
  std::stable_sort(resellers.begin(), resellers.end(),
                   [](const RootReseller& a, const RootReseller& b) {
                     return a.order.value_or(INT64_MAX) < b.order.value_or(INT64_MAX);
                   });
}

}  // namespace kolvane
