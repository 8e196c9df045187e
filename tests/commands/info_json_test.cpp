/*
 * Tests two readers: one for a single info record and one for a root document of products and
 * resellers. Table-driven cases pass raw bytes and compare the result, where an empty optional
 * means the whole document was rejected. The global allocation functions are replaced by
 * malloc/free forms that add up requested bytes while a flag is set. One test uses this to show
 * that a large skipped member is not buffered. A test measures by zeroing the total, setting the
 * flag, reading and clearing the flag, in that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "commands/info_json.hpp"

namespace kolvane {
namespace {

// Bytes requested from the global allocator while `counting` is set.
std::atomic<bool> counting{false};
// Running total of requested sizes. It is reset by the test before each measurement, and += on the
// atomic is a single atomic add, so allocations from any thread are counted.
std::atomic<std::size_t> allocated{0};

}  // namespace
}  // namespace kolvane

// Every form that pairs with the plain delete is replaced, so that a sanitizer's own forms
// never free what malloc gave here, nor the other way round.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The requested size is counted, not the rounded one, so a zero-byte request adds nothing.
  // Passing 1 to malloc for size 0 means a null result can only mean failure.
  if (kolvane::counting.load(std::memory_order_relaxed)) kolvane::allocated += size;
  return std::malloc(size == 0 ? 1 : size);
}
// The throwing form goes through the nothrow form, so counting happens in one place; a null block
// becomes std::bad_alloc as the standard form requires.
void* operator new(std::size_t size) {
  if (void* block = operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}
// Both sides are malloc and free, which the compiler's pairing check cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
// The size is ignored because free needs none, so sized and unsized deletes free the same malloc
// block.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
// This form is what runs when a constructor throws after a nothrow new, so it too must hand the
// block back to free.
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace kolvane {
namespace {

// One table row: the label is streamed into the failure message, and the bytes may hold embedded
// NULs because they are a std::string.
struct InfoCase {
  const char* label;
  std::string bytes;
  std::optional<InfoJson> expected;  // nothing: invalid
};

// The argument order name, image, featured, order, store follows InfoJson's member order in the
// aggregate initializer, and a {} argument leaves that field absent.
InfoJson info(std::optional<std::string> name, std::optional<std::string> image,
              std::optional<bool> featured, std::optional<std::int64_t> order,
              std::optional<std::string> store) {
  return InfoJson{std::move(name), std::move(image), featured, order, std::move(store)};
}

// All five fields absent: what "{}", an object of only nulls, or only unknown members read as.
const InfoJson kEmpty{};

// The cases show the all-or-nothing rule: a valid field followed by a syntax error is still
// rejected, and so is a bad field followed by valid ones. The array form needs exactly five
// positional elements in field order, so one or six elements fail. Order accepts exactly the int64
// range: 9223372036854775807 is accepted, while 9223372036854775808, one past INT64_MAX, is
// rejected, as are fractions and exponents such as 1.0 and 1e2.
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
      // Inside a skipped value, field names are only names and nothing is checked but syntax.
      {"field names inside a skipped value", R"({"x":{"name":5,"order":1.5,"name":[]},"name":"a"})",
       info("a", {}, {}, {}, {})},
      {"skipped scalars of every kind", R"({"a":"s","b":1.5,"c":-1,"d":true,"e":null,"f":{}})",
       kEmpty},
      {"repeated field around a skipped member", R"({"name":"a","x":[1],"name":"b"})",
       std::nullopt},
      {"array element of the wrong type", R"(["Alpha",null,"yes",3,null])", std::nullopt},
      {"array element that is an object", R"([{},null,null,null,null])", std::nullopt},
      {"array of arrays", R"([[],[],[],[],[]])", std::nullopt},
      {"unsigned order in range", R"({"order":4611686018427387904})",
       info({}, {}, {}, 4611686018427387904LL, {})},
      {"invalid value before a syntax error", R"({"order":1.5,)", std::nullopt},
      {"valid value before a syntax error", R"({"order":1,)", std::nullopt},
      {"unclosed skipped value", R"({"x":[[1])", std::nullopt},
      {"two documents", "{}{}", std::nullopt},
      // A number beyond every double is still a well-formed value: skipped where any value is,
      // refused where a field reads it.
      {"huge number in an unknown member", R"({"name":"a","x":1e400})", info("a", {}, {}, {}, {})},
      {"huge negative number in an unknown member", R"({"x":-1e400,"name":"a"})",
       info("a", {}, {}, {}, {})},
      {"huge number inside a skipped array", R"({"x":[1e999],"name":"a"})",
       info("a", {}, {}, {}, {})},
      {"integer of 400 digits in an unknown member", R"({"x":)" + std::string(400, '9') + "}",
       kEmpty},
      {"huge numbers beside texts that look alike",
       R"({"name":"1e400 \"-1e400","x":{"y":1E+400,"z":"1e999"},"w":-0.5e-400})",
       info("1e400 \"-1e400", {}, {}, {}, {})},
      {"huge order", R"({"order":1e400})", std::nullopt},
      {"huge negative order", R"({"order":-1e400})", std::nullopt},
      {"huge name", R"({"name":1e999})", std::nullopt},
      {"huge order in the array form", R"(["a",null,null,1e400,null])", std::nullopt},
      {"huge number as the document", "1e400", std::nullopt},
      {"huge number with a leading zero", R"({"x":01e400})", std::nullopt},
      {"huge number without fraction digits", R"({"x":1.e400})", std::nullopt},
      {"huge number before a syntax error", R"({"x":1e400,})", std::nullopt},
      {"huge number after an invalid field", R"({"order":1.5,"x":1e400})", std::nullopt},
  };
  // EXPECT_EQ on two optionals fails both when only one side holds a value and when the values
  // differ. The loop keeps going after a failure, so one run reports every failing label.
  for (const auto& c : cases) {
    EXPECT_EQ(read_info_json_document(c.bytes), c.expected) << c.label;
  }
}

// Root rows check only whether the read succeeds, not what it yields.
struct RootCase {
  const char* label;
  std::string bytes;
  bool valid;
};

// The cases show the accepted root shapes: an object with optional products (an object of info
// records) and resellers (a list), or an array of one or two elements in that order. A reseller is
// an object needing non-null name and url, or a five-element array of name, url, products,
// payments and order. A null anywhere a list or record is expected rejects the whole document,
// while records inside unknown members are never read.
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
      {"repeated resellers key", R"({"resellers":[],"resellers":[]})", false},
      {"array of a null products", "[null]", false},
      {"array of resellers in array form", R"([{},[["a","u",["p"],["c"],1]]])", true},
      {"reseller empty array", R"({"resellers":[[]]})", false},
      {"reseller array with null name", R"({"resellers":[[null,"u",[],[],null]]})", false},
      {"reseller array with null products", R"({"resellers":[["a","u",null,[],null]]})", false},
      {"reseller array with text order", R"({"resellers":[["a","u",[],[],"1"]]})", false},
      {"reseller object with fractional order",
       R"({"resellers":[{"name":"a","url":"u","order":1.5}]})", false},
      {"reseller null element", R"({"resellers":[null]})", false},
      {"reseller list of lists", R"({"resellers":[{"name":"a","url":"u","products":[["p"]]}]})",
       false},
      {"reseller list of numbers", R"({"resellers":[{"name":"a","url":"u","payments":[1]}]})",
       false},
      {"second reseller invalid", R"({"resellers":[["a","u",[],[],null],{"name":"b"}]})", false},
      {"folder names that are field names",
       R"({"products":{"name":{},"products":{},"order":["A",null,null,null,null]}})", true},
      {"product value a list", R"({"products":{"alpha":[]}})", false},
      {"records inside an unknown member are not read",
       R"({"x":{"products":null,"resellers":[{}]}})", true},
      {"huge numbers in unknown members at every depth",
       R"({"x":1e400,"products":{"a":{"y":[-1e999]}},"resellers":[{"name":"r","url":"u","z":1e400}]})",
       true},
      {"huge reseller order", R"({"resellers":[["r","u",[],[],1e400]]})", false},
      {"huge product order", R"({"products":{"a":{"order":-1e400}}})", false},
  };
  // Only has_value is compared, so an accepted document with wrong contents would still pass here.
  for (const auto& c : cases) {
    EXPECT_EQ(read_root_info_document(c.bytes).has_value(), c.valid) << c.label;
  }
}

// The products object has three entries but two keys. Unlike a repeated field inside a record,
// which is rejected, a repeated folder key is accepted and the later value wins.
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
  // RootReseller initializers follow name, url, products, payments, order. R2's null order becomes
  // std::nullopt, and its empty payments list stays an empty vector.
  const std::vector<RootReseller> expected{
      {"R1", "https://r1", {"alpha"}, {"Card"}, 4},
      {"R2", "https://r2", {"alpha", "beta"}, {}, std::nullopt},
  };
  EXPECT_EQ(root->resellers, expected);
}

// The first alpha has name "A" and order 1, the second only "B", so the expected record with only
// name set shows nothing from the first entry is merged into the second.
TEST(RootInfoDocument, ALaterFolderEntryReplacesTheWholeEarlierOne) {
  const auto root = read_root_info_document(
      R"({"products":{"alpha":{"name":"A","order":1,"x":[]},"alpha":["B",null,null,null,null]}})");
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->products.size(), 1u);
  EXPECT_EQ(root->products.at("alpha"), (InfoJson{"B", {}, {}, {}, {}}));
}

// The unknown member "x" is grown to at least 1,000,000 bytes by appending copies of a mixed
// nested chunk. The closing "[]" comes after the last copy's trailing comma, so the array stays
// well-formed.
TEST(RootInfoDocument, SkippedValuesAreNotStored) {
  std::string document = R"({"products":{"alpha":{"name":"A"}},"x":[)";
  while (document.size() < 1'000'000) {
    document += R"([[1,2.5,-3,"text"],[true,false,null,{"name":[0],"key":{}}]],)";
  }
  document += R"([]],"resellers":[]})";
  // The total is zeroed before counting starts. Counting is switched off before the assertions, so
  // gtest's own allocations for a failure message are not counted.
  allocated = 0;
  counting = true;
  const auto root = read_root_info_document(document);
  counting = false;
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->products.at("alpha").name, "A");
  // A few small blocks for the records and the parser's state, whatever the file's size.
  EXPECT_LT(allocated.load(), 64u * 1024) << "bytes allocated while reading 1 MB";
}

TEST(RootInfoDocument, DeepNestingInAnUnknownMemberIsNoProblem) {
  // 100000 opening brackets followed by as many closing ones form one balanced array nested 100000
  // deep.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // nlohmann parses iteratively and the skip does too: no stack overflow either way.
  const auto root = read_root_info_document(R"({"x":)" + deep + "}");
  // The value only needs to be accepted; the point is that reading returns at all instead of
  // exhausting the stack.
  EXPECT_TRUE(root.has_value());
}

}  // namespace
}  // namespace kolvane
