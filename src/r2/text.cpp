/*
 * Text helpers for storage replies. Element texts are found by plain substring search, with no XML
 * parser, and the common character references are undone afterwards. Status codes become "code
 * phrase" through a fixed table. Listed sizes are parsed strictly, and bytes are turned into UTF-8
 * lossily.
 */
#include <array>
#include <charconv>
#include <utility>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "r2/text.hpp"

namespace kolvane::r2 {
namespace {

// Replaces non-overlapping matches from left to right. The search resumes after each match, so
// replaced text is never searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start));
    out.append(to);
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// "&amp;" goes last, so "&amp;lt;" stays one level escaped.
std::string unescape(std::string_view text) {
  // Numeric references other than "&#39;" are left as they are.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kReferences{{
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&apos;", "'"},
      {"&#39;", "'"},
      {"&amp;", "&"},
  }};
  std::string out(text);
  // Each reference costs one full pass over the text.
  for (const auto& [from, to] : kReferences) out = replace_all(out, from, to);
  return out;
}

constexpr std::string_view kUnknownStatus = "<unknown status code>";

constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A linear search. An unlisted code such as 299 gets the placeholder.
std::string_view reason_phrase(long status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return kUnknownStatus;
}

}  // namespace

// Example: 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

// Only an exact "<name>" matches, so "<Key>" never matches "<KeyCount>" and a tag with attributes
// is not found. Scanning stops at the first opening tag with no closing tag, and nested elements
// of the same name are not paired.
std::vector<std::string> xml_texts(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::vector<std::string> texts;
  std::string_view rest = xml;
  while (true) {
    const auto start = rest.find(open);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start + open.size());
    const auto end = rest.find(close);
    if (end == std::string_view::npos) break;
    texts.push_back(unescape(rest.substr(0, end)));
    rest.remove_prefix(end + close.size());
  }
  return texts;
}

// Scans the whole document and then keeps only the first text.
std::optional<std::string> xml_first(std::string_view xml, std::string_view name) {
  auto texts = xml_texts(xml, name);
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

std::string utf8_lossy(std::string_view bytes) { return kolvane::utf8_lossy(bytes); }

std::uint64_t parse_size(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // The digit check comes first because `from_chars` would accept a digit prefix such as "4x".
  // Examples: "+42 " gives 42, and "4x" and "-1" give 0.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value above the 64-bit maximum makes `from_chars` report out of range, which also gives 0.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace kolvane::r2
