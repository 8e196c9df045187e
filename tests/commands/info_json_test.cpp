#include <gtest/gtest.h>

#include <climits>

#include "commands/records.hpp"

namespace kolvane {
namespace {

struct InfoCase {
  const char* label;
  std::string bytes;
  std::optional<InfoJson> expected;  // nothing: invalid
};

InfoJson info(std::optional<std::string> name, std::optional<std::string> image,
              std::optional<bool> featured, std::optional<std::int64_t> order,
              std::optional<std::string> store) {
  return InfoJson{std::move(name), std::move(image), featured, order, std::move(store)};
}

const InfoJson kEmpty{};

TEST(InfoJsonDocument, ReadsOrRejectsAsAWhole) {
  using namespace std::string_literals;
  const InfoCase cases[] = {
      {"empty object", "{}", kEmpty},
      {"empty array", "[]", std::nullopt},
      {"full object",
       R"({"name":"Alpha","image":"a.png","featured":false,"order":-3,"store":"https://s"})",
       info("Alpha", "a.png", false, -3, "https://s")},
      {"five-element array", R"(["Alpha",null,true,3,null])", info("Alpha", {}, true, 3, {})},
      {"array cut to one element", R"(["Alpha"])", std::nullopt},
      {"array with a sixth element", R"(["Alpha",null,true,3,null,1])", std::nullopt},
      {"nulls are absent", R"({"name":null,"featured":null,"order":null})", kEmpty},
      {"repeated field", R"({"name":"a","name":"b"})", std::nullopt},
      {"repeated field after null", R"({"name":null,"name":"b"})", std::nullopt},
      {"field names are case-sensitive", R"({"Name":"x"})", kEmpty},
      {"escaped field name matches", R"({"n\u0061me":"x"})", info("x", {}, {}, {}, {})},
      {"unknown member of any shape is skipped",
       R"({"extra":{"a":[1,[2,{"b":null}]]},"extra":3,"name":"x"})", info("x", {}, {}, {}, {})},
      {"largest order", R"({"order":9223372036854775807})", info({}, {}, {}, INT64_MAX, {})},
      {"smallest order", R"({"order":-9223372036854775808})", info({}, {}, {}, INT64_MIN, {})},
      {"minus zero order", R"({"order":-0})", info({}, {}, {}, 0, {})},
      {"order above range", R"({"order":9223372036854775808})", std::nullopt},
      {"order below range", R"({"order":-9223372036854775809})", std::nullopt},
      {"order far above every integer", R"({"order":123456789012345678901234567890})",
       std::nullopt},
      {"fractional order", R"({"order":1.0})", std::nullopt},
      {"exponent order", R"({"order":1e2})", std::nullopt},
      {"text order", R"({"order":"5"})", std::nullopt},
      {"featured as text", R"({"featured":"true"})", std::nullopt},
      {"featured as number", R"({"featured":1})", std::nullopt},
      {"name as number", R"({"name":5})", std::nullopt},
      {"texts kept as decoded", R"({"name":"  A\u00e9\n "})",
       info("  A\xC3\xA9\n ", {}, {}, {}, {})},
      {"JSON white space around", " \t\r\n{} \t\r\n", kEmpty},
      {"second closing brace", "{}}", std::nullopt},
      {"letter after value", "{} x", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"empty file", "", std::nullopt},
      {"comment", "{/* c */}", std::nullopt},
      {"trailing comma", R"({"name":"a",})", std::nullopt},
      {"single quotes", "{'name':'a'}", std::nullopt},
      {"leading zero", R"({"order":01})", std::nullopt},
      {"plus sign", R"({"order":+1})", std::nullopt},
      {"raw control character in text", "{\"name\":\"a\tb\"}", std::nullopt},
      {"invalid UTF-8 in text", "{\"name\":\"a\xC3\x28\"}", std::nullopt},
      {"UTF-8 encoded surrogate", "{\"name\":\"\xED\xA0\x80\"}", std::nullopt},
      {"lone surrogate escape", R"({"name":"\ud800"})", std::nullopt},
      {"form feed is not white space", "\f{}", std::nullopt},
      {"NUL escape is text", R"({"name":"a\u0000b"})", info("a\0b"s, {}, {}, {}, {})},
      {"scalar document", "5", std::nullopt},
      {"null document", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_info_json_document(c.bytes), c.expected) << c.label;
  }
}

struct RootCase {
  const char* label;
  std::string bytes;
  bool valid;
};

TEST(RootInfoDocument, ValidityIsAllOrNothing) {
  const RootCase cases[] = {
      {"empty object", "{}", true},
      {"empty array", "[]", true},
      {"array of products only", R"([{"alpha":{}}])", true},
      {"array of both", R"([{"alpha":{}},[]])", true},
      {"array of three", R"([{},[],null])", false},
      {"reseller object", R"({"resellers":[{"name":"","url":"http://x"}]})", true},
      {"reseller without url", R"({"resellers":[{"name":"a"}]})", false},
      {"reseller with null name", R"({"resellers":[{"name":null,"url":"u"}]})", false},
      {"reseller payments null", R"({"resellers":[{"name":"a","url":"u","payments":null}]})",
       false},
      {"reseller products with null", R"({"resellers":[{"name":"a","url":"u","products":[null]}]})",
       false},
      {"reseller five-element array", R"({"resellers":[["a","u",[],[],null]]})", true},
      {"reseller two-element array", R"({"resellers":[["a","u"]]})", false},
      {"reseller six-element array", R"({"resellers":[["a","u",[],[],null,1]]})", false},
      {"reseller repeated url", R"({"resellers":[{"name":"a","url":"u","url":"v"}]})", false},
      {"resellers null", R"({"resellers":null})", false},
      {"products null", R"({"products":null})", false},
      {"products as array", R"({"products":[]})", false},
      {"product value null", R"({"products":{"alpha":null}})", false},
      {"product value invalid deep inside", R"({"products":{"alpha":{"order":1.5}}})", false},
      {"product in array form", R"({"products":{"alpha":["A",null,null,null,null]}})", true},
      {"repeated products key", R"({"products":{},"products":{}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_root_info_document(c.bytes).has_value(), c.valid) << c.label;
  }
}

TEST(RootInfoDocument, ReadsProductsAndResellers) {
  const auto root = read_root_info_document(R"({
    "products": {"alpha": {"order": 1}, "beta": {"name": "B"}, "alpha": {"order": 2}},
    "resellers": [
      {"name": "R1", "url": "https://r1", "products": ["alpha"], "payments": ["Card"], "order": 4},
      ["R2", "https://r2", ["alpha", "beta"], [], null]
    ]})");
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->products.size(), 2u);
  EXPECT_EQ(root->products.at("alpha").order, 2) << "the later entry replaces the earlier";
  EXPECT_EQ(root->products.at("beta").name, "B");
  const std::vector<RootReseller> expected{
      {"R1", "https://r1", {"alpha"}, {"Card"}, 4},
      {"R2", "https://r2", {"alpha", "beta"}, {}, std::nullopt},
  };
  EXPECT_EQ(root->resellers, expected);
}

TEST(RootInfoDocument, DeepNestingInAnUnknownMemberIsNoProblem) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // nlohmann parses iteratively and the skip does too: no stack overflow either way.
  const auto root = read_root_info_document(R"({"x":)" + deep + "}");
  EXPECT_TRUE(root.has_value());
}

}  // namespace
}  // namespace kolvane
