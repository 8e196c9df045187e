/*
 * Compiles label globs into tokens and matches text against them. Both steps work on code points
 * decoded from UTF-8, so "?" consumes one character rather than one byte. Compiling merges runs of
 * stars and rejects unclosed classes and reversed ranges. Matching walks the text and the tokens
 * together and backtracks only to the most recent star.
 */
#include <string>
#include <string_view>
#include <vector>

#include "bundle/bundle.hpp"

namespace kolvane::bundle {
namespace {

// Code points of UTF-8 text, so that "?" stands for one character; a byte that does not
// start a valid sequence stands for itself.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A
    // continuation byte or 0xF8 and above gives 0, which marks it invalid.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Keeps the lead's payload bits; for "é" (C3 A9) the loop computes 0x03 << 6 | 0x29 = 0xE9.
    char32_t c = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // An invalid lead is kept as its byte value and decoding restarts at the next byte, so the
    // continuation bytes after it are each taken on their own.
    if (!valid) {
      out.push_back(lead);
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

}  // namespace

// Returns false for kAnyRun because stars are handled by the matcher. In a class, the first range
// that contains the character decides.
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
  auto chars = code_points(pattern);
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
      // `first` makes a "]" directly after "[" or "[!" literal, so "[]a]" matches "]" or "a".
      for (bool first = true; j < chars.size(); first = false) {
        if (chars[j] == U']' && !first) {
          closed = true;
          break;
        }
        char32_t low = chars[j];
        // A "-" counts as a range only when it is not followed by "]": "[a-]" holds 'a' and '-'.
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          char32_t high = chars[j + 2];
          if (high < low) return invalid("reversed range in a character class");
          token.ranges.emplace_back(low, high);
          j += 3;
        } else {
          token.ranges.emplace_back(low, low);
          ++j;
        }
      }
      if (!closed) return invalid("unclosed character class");
      // `j` is at the closing "]", and the loop's ++i steps past it.
      i = j;
    } else {
      token.literal = chars[i];
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

// For "m*n" on "main": m matches, the star records resume 1, and 'n' fails on 'a' and 'i'. Each
// failure retries one character later, until 'n' matches at the end.
bool GlobPattern::matches(std::string_view text) const {
  auto chars = code_points(text);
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
  // Trailing stars match nothing, so "ab*" accepts "ab". An empty pattern accepts only empty text.
  return p == tokens_.size();
}

}  // namespace kolvane::bundle
