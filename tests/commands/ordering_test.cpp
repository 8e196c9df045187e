/*
 * Tests the text helpers and sorts behind the product list. lower_case_full applies full Unicode
 * lower-casing without locale, and trim_white_space strips White_Space characters. is_https_link
 * compares a fixed prefix. sort_products and sort_root_resellers put entries in display order. The
 * product helper builds entries with only name, id, order and featured set.
 */
#include <gtest/gtest.h>

#include <climits>

#include "commands/ordering.hpp"
#include "common/text.hpp"

namespace kolvane {
namespace {

ProductEntry product(std::string name, std::int64_t order = INT64_MAX, bool featured = false,
                     std::string id = {}) {
  ProductEntry entry;
  // An empty id falls back to the name, so most cases can be checked by name alone.
  entry.id = id.empty() ? name : id;
  entry.name = std::move(name);
  entry.order = order;
  entry.featured = featured;
  return entry;
}

std::vector<std::string> ids(const std::vector<ProductEntry>& products) {
  std::vector<std::string> out;
  for (const auto& p : products) out.push_back(p.id);
  return out;
}

TEST(LowerCaseFull, UsesTheFullContextMappingWithoutLocale) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},       // U+0130 -> i U+0307
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},      // final sigma at the end of a word
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},      // ordinary sigma elsewhere
      {"\xCE\x91\xCE\xA3 x", "\xCE\xB1\xCF\x82 x"},  // a word ends before the blank
      {"I", "i"},                                    // no Turkish rule
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case_full(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space has no White_Space property
      {"\x0B\x0C\xC2\x85x\xE2\x80\xA8", "x"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(HttpsLink, ComparesTheFirstEightBytesExactly) {
  EXPECT_TRUE(is_https_link("https://"));
  EXPECT_TRUE(is_https_link("https://x y"));
  // Only the exact lower-case prefix counts: no upper case, no leading blank, and a text shorter
  // than the prefix fails.
  for (const char* text : {"http://x", "HTTPS://x", " https://x", "", "https:/"}) {
    EXPECT_FALSE(is_https_link(text)) << text;
  }
}

// Featured entries come first, then ascending order with INT64_MAX for none, then names after
// lower_case_full compared byte by byte. So 'Zed' lowered to 'zed' follows 'bee', and multi-byte
// letters, whose bytes are above 0x7F, follow 'z'. Full ties keep their input order.
TEST(SortProducts, OrdersByFeaturedThenOrderThenLowerCasedName) {
  const struct {
    const char* label;
    std::vector<ProductEntry> in;
    std::vector<std::string> expected_ids;
  } cases[] = {
      {"featured beats order", {product("b", 1), product("a", 100, true)}, {"a", "b"}},
      {"orders ascend, none last",
       {product("n"), product("p7", 7), product("m5", -5), product("z0", 0)},
       {"m5", "z0", "p7", "n"}},
      {"INT64_MAX ties with none, then names", {product("b"), product("a", INT64_MAX)}, {"a", "b"}},
      {"case is ignored", {product("Beta"), product("alpha")}, {"alpha", "Beta"}},
      {"capital Z after small b", {product("Zed"), product("bee")}, {"bee", "Zed"}},
      {"equal after lower-casing keep their order",
       {product("Alpha", INT64_MAX, false, "1"), product("alpha", INT64_MAX, false, "2")},
       {"1", "2"}},
      {"prefix first", {product("abc"), product("Ab")}, {"Ab", "abc"}},
      {"E acute after z",
       {product("\xC3\x89t\xC3\xA9"), product("zoo")},
       {"zoo", "\xC3\x89t\xC3\xA9"}},
      {"I with dot after plain I", {product("\xC4\xB0x"), product("Ix")}, {"Ix", "\xC4\xB0x"}},
      {"final sigma ranks equal and before small sigma",
       {product("\xCE\xB1\xCF\x83", INT64_MAX, false, "ordinary"),
        product("\xCE\x91\xCE\xA3", INT64_MAX, false, "capital"),
        product("\xCE\xB1\xCF\x82", INT64_MAX, false, "final")},
       {"capital", "final", "ordinary"}},
      {"empty list", {}, {}},
      {"one element", {product("x", 3)}, {"x"}},
  };
  // Copied by value because the table is const and sort_products sorts in place.
  for (auto c : cases) {
    sort_products(c.in);
    EXPECT_EQ(ids(c.in), c.expected_ids) << c.label;
  }
}

TEST(SortRootResellers, StableByOrderWithNoneLast) {
  const auto reseller = [](std::string name, std::optional<std::int64_t> order) {
    return RootReseller{std::move(name), "https://x", {}, {}, order};
  };
  // 'none' sorts after every smaller order yet before 'max', which follows it in the input; the
  // two entries at 3 keep their input order.
  std::vector<RootReseller> resellers{reseller("3a", 3), reseller("none", std::nullopt),
                                      reseller("-1", -1), reseller("3b", 3),
                                      reseller("max", INT64_MAX)};
  sort_root_resellers(resellers);
  std::vector<std::string> names;
  for (const auto& r : resellers) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"-1", "3a", "3b", "none", "max"}));
}

}  // namespace
}  // namespace kolvane
