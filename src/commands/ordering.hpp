#pragma once
// The catalogue's orders (products, root resellers) and the text rules they rest on.

#include <string>
#include <string_view>
#include <vector>

#include "commands/info_json.hpp"
#include "commands/product_list.hpp"

namespace kolvane {

// The Unicode default full lower-case mapping, independent of any locale (final sigma and
// U+0130 -> "i" U+0307 included). Invalid UTF-8 becomes U+FFFD.
std::string lower_case_full(std::string_view text);

// True when the text's first eight bytes are exactly "https://".
bool is_https_link(std::string_view text);

// True when a belongs strictly before b: featured first, then order, then lower-cased name bytes.
bool compare_products(const ProductEntry& a, const ProductEntry& b);
void sort_products(std::vector<ProductEntry>& products);

// Stable, by order with none counting as INT64_MAX.
void sort_root_resellers(std::vector<RootReseller>& resellers);

}  // namespace kolvane
