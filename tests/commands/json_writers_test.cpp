/*
 * Pins the exact JSON text that to_json writes for product lists, version lists and install
 * progress. This covers key order, escaping, null for absent links, and 64-bit integers written in
 * full.
 */
#include <gtest/gtest.h>

#include <climits>

#include "commands/json_writers.hpp"

namespace kolvane {
namespace {

TEST(JsonWriters, ProductListBytes) {
  EXPECT_EQ(to_json(std::vector<ProductEntry>{}), "[]");
  // A product with only id and name set shows the defaults: null image and store, false featured,
  // an order of INT64_MAX and an empty reseller list.
  ProductEntry bare;
  bare.id = "alpha";
  bare.name = "alpha";
  ProductEntry full{"b\"\\",
                    "B\xC3\xA9\n",
                    "https://i",
                    true,
                    -5,
                    "https://s",
                    {{"R", "https://r", {"Card", "PayPal"}}, {"", "https://e", {}}}};
  // Only quotes, backslashes and control characters are escaped; non-ASCII UTF-8 bytes are copied
  // unescaped.
  EXPECT_EQ(to_json(std::vector<ProductEntry>{bare, full}),
            R"([{"id":"alpha","name":"alpha","image":null,"featured":false,)"
            R"("order":9223372036854775807,"store":null,"resellers":[]},)"
            R"({"id":"b\"\\","name":"B)"
            "\xC3\xA9"
            R"(\n","image":"https://i","featured":true,)"
            R"("order":-5,"store":"https://s","resellers":[{"name":"R","url":"https://r",)"
            R"("payments":["Card","PayPal"]},{"name":"","url":"https://e","payments":[]}]}])");
}

TEST(JsonWriters, VersionListBytes) {
  EXPECT_EQ(to_json(std::vector<VersionEntry>{}), "[]");
  // The largest uint64_t size must come out digit for digit, so sizes are never narrowed on the
  // way to text.
  EXPECT_EQ(
      to_json(std::vector<VersionEntry>{{"2.0.EXE", "old/2.0.EXE", 18446744073709551615u, true},
                                        {"1.0.exe", "1.0.exe", 0, false}}),
      R"([{"file":"2.0.EXE","path":"old/2.0.EXE","size":18446744073709551615,)"
      R"("downloaded":true},{"file":"1.0.exe","path":"1.0.exe","size":0,"downloaded":false}])");
}

TEST(JsonWriters, InstallProgressBytes) {
  const InstallProgress progress{"alpha", "download", 2, 3, "win\\a \"b\".exe",
                                 5,       5368709120u};  // above 4 GiB
  EXPECT_EQ(to_json(progress),
            R"({"product_id":"alpha","phase":"download","index":2,"total_files":3,)"
            R"("current_file":"win\\a \"b\".exe","file_bytes_done":5,)"
            R"("file_bytes_total":5368709120})");
  const InstallProgress control{"\x01", "done", 0, 0, "\t", 0, 0};
  EXPECT_EQ(to_json(control), R"({"product_id":"\u0001","phase":"done","index":0,"total_files":0,)"
                              R"("current_file":"\t","file_bytes_done":0,"file_bytes_total":0})");
}

}  // namespace
}  // namespace kolvane
