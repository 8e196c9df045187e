/*
 * Tests the text helpers used on listing responses. xml_texts finds element text by plain
 * substring search per name and undoes a fixed set of references; xml_first takes the first such
 * text. parse_size reads a trimmed decimal and returns zero for anything else. utf8_lossy replaces
 * invalid bytes, and status_text gives each status code its phrase or a placeholder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r2/text.hpp"

namespace kolvane::r2 {
namespace {

using Texts = std::vector<std::string>;

TEST(XmlTexts, PlainSubstringSearchPerName) {
  struct Case {
    std::string xml;
    std::string name;
    Texts texts;
  };
  const std::string listing =
      "<ListBucketResult><KeyCount>2</KeyCount><Key>a/b.exe</Key><Size>10</Size><Key>c</Key>"
      "</ListBucketResult>";
  // An element without a closing tag is dropped. The first closing tag ends the text, so an inner
  // opening tag of the same name stays inside it, as in "a<T>b". An empty element yields one empty
  // string.
  const Case cases[] = {
      {listing, "Key", {"a/b.exe", "c"}},
      {listing, "Size", {"10"}},
      {listing, "KeyCount", {"2"}},
      {"<Key>x</Key><Key>y", "Key", {"x"}},
      {"<Key>y", "Key", {}},
      {"<Prefix></Prefix>", "Prefix", {""}},
      {"<Size> 12 </Size>", "Size", {" 12 "}},
      {"<T>a<T>b</T>", "T", {"a<T>b"}},
      // Found at any depth, in document order.
      {"<R><Prefix></Prefix><CommonPrefixes><Prefix>alpha/</Prefix></CommonPrefixes>"
       "<CommonPrefixes><Prefix>beta/</Prefix></CommonPrefixes></R>",
       "Prefix",
       {"", "alpha/", "beta/"}},
      // Attributes, self-closing tags and other letter cases are not the element.
      {"<Key a=\"1\">x</Key><Key/><key>y</key>", "Key", {}},
      {"<Key><![CDATA[x]]><!-- c --></Key>", "Key", {"<![CDATA[x]]><!-- c -->"}},
      {"", "Key", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_texts(c.xml, c.name), c.texts) << c.xml;
}

TEST(XmlTexts, UndoesSixReferencesOnceInOrder) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // References are undone in a single pass, so "&amp;lt;" gives "&lt;", not "<". Numeric, hex and
  // other named forms outside the six pass through unchanged.
  const Case cases[] = {
      {"x&amp;lt;y", "x&lt;y"},
      {"x&lt;y&gt;", "x<y>"},
      {"it&#39;s &quot;q&quot;", "it's \"q\""},
      {"&apos;&amp;amp;", "'&amp;"},
      {"&#34;&#x27;&nbsp;&AMP;", "&#34;&#x27;&nbsp;&AMP;"},
      {"&lt;Key&gt;", "<Key>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_texts("<K>" + c.raw + "</K>", "K"), Texts{c.text}) << c.raw;
  }
}

TEST(XmlFirst, FirstTextOrNothing) {
  // The first match wins. An absent element and an unclosed one both give nullopt.
  EXPECT_EQ(
      xml_first("<IsTruncated>true</IsTruncated><IsTruncated>false</IsTruncated>", "IsTruncated"),
      "true");
  EXPECT_EQ(xml_first("<ListBucketResult/>", "IsTruncated"), std::nullopt);
  EXPECT_EQ(xml_first("<Key>y", "Key"), std::nullopt);
}

TEST(ParseSize, DecimalAfterTrimmingElseZero) {
  struct Case {
    std::string text;
    std::uint64_t size;
  };
  // One leading '+' and leading zeros are accepted. The largest 64-bit value parses, while one
  // more gives 0 instead of wrapping. Because 0 also signals failure, "0" and invalid text cannot
  // be told apart.
  const Case cases[] = {
      {"1024", 1024},
      {"+5", 5},
      {" 7 ", 7},
      {"\n\t7\r\n", 7},
      {"\xC2\xA0"
       "7\xE3\x80\x80",
       7},  // no-break space, ideographic space
      {"\xE2\x80\x83"
       "8\xC2\x85",
       8},  // em space, next line
      {"\xE2\x80\x8B"
       "9",
       0},  // zero width space is not white space
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
      {"-1", 0},
      {"1e3", 0},
      {"12 34", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {" ", 0},
      {"\xEF\xBC\x91", 0},  // full-width digit one
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size(c.text), c.size) << c.text;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A truncated sequence becomes a single replacement, even before a valid character. Overlong,
  // surrogate, out-of-range and five-byte forms give one replacement per byte. Embedded NUL bytes
  // are kept.
  const Case cases[] = {
      {"plain <Key>", "plain <Key>"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},
      {"\xE2\x82", fffd},
      {"\xE2\x82"
       "x",
       fffd + "x"},
      {"\xC0\xAF", fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF0\x9F\x98", fffd},
      {"\x80\x80", fffd + fffd},
      {"\xC1\x9B", fffd + fffd},             // overlong "["
      {"\xE0\x80\xAF", fffd + fffd + fffd},  // overlong, three bytes
      {"\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},  // five-byte form
      {"\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},  // a broken start, then a whole one
      {"\xF0\x9F\x98"
       "\xC3\xA4",
       fffd + "\xC3\xA4"},
      // The edges of the ranges are characters.
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(StatusText, OwnPhraseOrUnknown) {
  struct Case {
    long status;
    std::string text;
  };
  // Unassigned codes, even within known ranges, get the "<unknown status code>" placeholder after
  // the number.
  const Case cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {511, "511 Network Authentication Required"},
      {226, "226 IM Used"},
      {306, "306 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
  // Counts the codes from 100 to 999 that have their own phrase. The expected total is fixed, so
  // adding or removing any phrase breaks this test.
  int known = 0;
  for (long code = 100; code <= 999; ++code) {
    known += status_text(code).ends_with("<unknown status code>") ? 0 : 1;
  }
  EXPECT_EQ(known, 62);
}

}  // namespace
}  // namespace kolvane::r2
