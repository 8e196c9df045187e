#include <string>
#include <string_view>
#include <vector>

#include "bundle/bundle.hpp"
#include "common/utf8.hpp"

namespace kolvane::bundle {
namespace {

// Ill-formed parts of the text are kept as values above every code point, one per maximal
// part, built from its bytes: they stand for themselves and never for pattern syntax.
constexpr char32_t kIllFormed = 0x01000000;

bool is_code_point(char32_t c) { return c < kIllFormed; }

// Characters of UTF-8 text, so that "?" stands for one character.
std::u32string characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = next_code_point(text, at);
    if (step.code_point) {
      out.push_back(*step.code_point);
    } else {
      // At most three bytes, each 0x80 or above: packing them keeps parts apart.
      char32_t packed = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const auto byte = k < step.length ? static_cast<unsigned char>(text[at + k]) : 0u;
        packed = (packed << 8) | byte;
      }
      out.push_back(kIllFormed | packed);
    }
    at += step.length;
  }
  return out;
}

}  // namespace

bool GlobPattern::Token::matches(char32_t c) const {
  switch (kind) {
    case kLiteral:
      return c == literal;
    case kAnyOne:
      return true;
    case kAnyRun:
      return false;
    case kClass:
      for (const auto& [low, high] : ranges) {
        if (low <= c && c <= high) return !negated;
      }
      return negated;
  }
  return false;
}

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.source_ = std::string(pattern);
  auto chars = characters(pattern);
  auto invalid = [&](std::string_view why) {
    return fail("invalid pattern \"" + std::string(pattern) + "\": " + std::string(why));
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    Token token;
    if (chars[i] == U'?') {
      token.kind = Token::kAnyOne;
    } else if (chars[i] == U'*') {
      // A run of stars matches what one star matches.
      if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::kAnyRun) continue;
      token.kind = Token::kAnyRun;
    } else if (chars[i] == U'[') {
      token.kind = Token::kClass;
      std::size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        token.negated = true;
        ++j;
      }
      bool closed = false;
      for (bool first = true; j < chars.size(); first = false) {
        if (chars[j] == U']' && !first) {
          closed = true;
          break;
        }
        char32_t low = chars[j];
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          char32_t high = chars[j + 2];
          if (!is_code_point(low) || !is_code_point(high)) {
            return invalid("a range bound in a character class is not UTF-8");
          }
          if (high < low) return invalid("reversed range in a character class");
          token.ranges.emplace_back(low, high);
          j += 3;
        } else {
          token.ranges.emplace_back(low, low);
          ++j;
        }
      }
      if (!closed) return invalid("unclosed character class");
      i = j;
    } else {
      token.literal = chars[i];
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool GlobPattern::matches(std::string_view text) const {
  auto chars = characters(text);
  // Greedy matching that backtracks only to the last star, enough for single-character tokens.
  std::size_t t = 0, p = 0;
  std::size_t star = std::u32string::npos, resume = 0;
  while (t < chars.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Token::kAnyRun) {
      star = p++;
      resume = t;
    } else if (p < tokens_.size() && tokens_[p].matches(chars[t])) {
      ++p;
      ++t;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::kAnyRun) ++p;
  return p == tokens_.size();
}

}  // namespace kolvane::bundle
