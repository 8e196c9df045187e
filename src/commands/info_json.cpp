// Reads information files through nlohmann's SAX interface into a flat list of tokens, then
// reads the records from the tokens; either step rejecting anything makes the file invalid.

#include <array>
#include <cstddef>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/records.hpp"

namespace kolvane {
namespace {

enum class TokenKind {
  begin_object,
  end_object,
  begin_array,
  end_array,
  key,
  string,
  boolean,
  null,
  integer,  // fits in a signed 64-bit integer
  unsigned_integer,
  other_number,  // fraction, exponent, or out of every integer range
};

struct Token {
  TokenKind kind;
  std::string text;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
};

class TokenCollector {
 public:
  using json = nlohmann::json;

  bool null() { return push({TokenKind::null, {}}); }
  bool boolean(bool value) {
    Token token{TokenKind::boolean, {}};
    token.boolean = value;
    return push(std::move(token));
  }
  bool number_integer(json::number_integer_t value) {
    Token token{TokenKind::integer, {}};
    token.integer = value;
    return push(std::move(token));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Token token{TokenKind::unsigned_integer, {}};
    token.unsigned_integer = value;
    return push(std::move(token));
  }
  // The parser reports integers too large for 64 bits here as well; none of them is valid.
  bool number_float(json::number_float_t, const json::string_t&) {
    return push({TokenKind::other_number, {}});
  }
  bool string(json::string_t& value) { return push({TokenKind::string, std::move(value)}); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return push({TokenKind::begin_object, {}}); }
  bool key(json::string_t& value) { return push({TokenKind::key, std::move(value)}); }
  bool end_object() { return push({TokenKind::end_object, {}}); }
  bool start_array(std::size_t) { return push({TokenKind::begin_array, {}}); }
  bool end_array() { return push({TokenKind::end_array, {}}); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::vector<Token> tokens;

 private:
  bool push(Token token) {
    tokens.push_back(std::move(token));
    return true;
  }
};

class TokenReader {
 public:
  explicit TokenReader(const std::vector<Token>& tokens) : tokens_(tokens) {}

  bool at_end() const { return position_ >= tokens_.size(); }
  const Token* peek() const { return at_end() ? nullptr : &tokens_[position_]; }
  const Token* next() { return at_end() ? nullptr : &tokens_[position_++]; }
  bool next_is(TokenKind kind) const { return peek() != nullptr && peek()->kind == kind; }

  // Skips one well-formed value of any shape, nested ones included, without recursion.
  bool skip_value() {
    std::size_t depth = 0;
    do {
      const Token* token = next();
      if (token == nullptr) return false;
      switch (token->kind) {
        case TokenKind::begin_object:
        case TokenKind::begin_array:
          ++depth;
          break;
        case TokenKind::end_object:
        case TokenKind::end_array:
          if (depth == 0) return false;
          --depth;
          break;
        case TokenKind::key:
          if (depth == 0) return false;
          break;
        default:
          break;
      }
    } while (depth > 0);
    return true;
  }

 private:
  const std::vector<Token>& tokens_;
  std::size_t position_ = 0;
};

bool read_optional_text(TokenReader& in, std::optional<std::string>& out) {
  const Token* token = in.next();
  if (token == nullptr) return false;
  if (token->kind == TokenKind::null) {
    out.reset();
    return true;
  }
  if (token->kind != TokenKind::string) return false;
  out = token->text;
  return true;
}

bool read_required_text(TokenReader& in, std::string& out) {
  const Token* token = in.next();
  if (token == nullptr || token->kind != TokenKind::string) return false;
  out = token->text;
  return true;
}

bool read_text_list(TokenReader& in, std::vector<std::string>& out) {
  const Token* token = in.next();
  if (token == nullptr || token->kind != TokenKind::begin_array) return false;
  out.clear();
  while (true) {
    token = in.next();
    if (token == nullptr) return false;
    if (token->kind == TokenKind::end_array) return true;
    if (token->kind != TokenKind::string) return false;
    out.push_back(token->text);
  }
}

bool read_optional_boolean(TokenReader& in, std::optional<bool>& out) {
  const Token* token = in.next();
  if (token == nullptr) return false;
  if (token->kind == TokenKind::null) {
    out.reset();
    return true;
  }
  if (token->kind != TokenKind::boolean) return false;
  out = token->boolean;
  return true;
}

bool read_optional_int64(TokenReader& in, std::optional<std::int64_t>& out) {
  const Token* token = in.next();
  if (token == nullptr) return false;
  switch (token->kind) {
    case TokenKind::null:
      out.reset();
      return true;
    case TokenKind::integer:
      out = token->integer;
      return true;
    case TokenKind::unsigned_integer:
      if (token->unsigned_integer >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      out = static_cast<std::int64_t>(token->unsigned_integer);
      return true;
    default:
      return false;
  }
}

// Calls read_field(index) for each field by position (array form, exactly `count` elements
// unless `allow_fewer`) or by name (object form: unknown names skipped, a repeated name
// invalid); `present` tells which fields were given.
template <std::size_t N, class ReadField>
bool read_record(TokenReader& in, const std::array<std::string_view, N>& names, bool allow_fewer,
                 std::array<bool, N>& present, ReadField read_field) {
  present.fill(false);
  const Token* open = in.next();
  if (open == nullptr) return false;
  if (open->kind == TokenKind::begin_array) {
    std::size_t index = 0;
    while (!in.next_is(TokenKind::end_array)) {
      if (index == N || in.at_end()) return false;
      if (!read_field(index)) return false;
      present[index++] = true;
    }
    in.next();
    return index == N || allow_fewer;
  }
  if (open->kind != TokenKind::begin_object) return false;
  while (true) {
    const Token* token = in.next();
    if (token == nullptr) return false;
    if (token->kind == TokenKind::end_object) return true;
    if (token->kind != TokenKind::key) return false;
    std::size_t index = 0;
    while (index < N && names[index] != token->text) ++index;
    if (index == N) {
      if (!in.skip_value()) return false;
      continue;
    }
    if (present[index]) return false;
    if (!read_field(index)) return false;
    present[index] = true;
  }
}

bool read_info_json(TokenReader& in, InfoJson& out) {
  static constexpr std::array<std::string_view, 5> names{"name", "image", "featured", "order",
                                                         "store"};
  std::array<bool, 5> present{};
  out = InfoJson{};
  return read_record(in, names, false, present, [&](std::size_t index) {
    switch (index) {
      case 0:
        return read_optional_text(in, out.name);
      case 1:
        return read_optional_text(in, out.image);
      case 2:
        return read_optional_boolean(in, out.featured);
      case 3:
        return read_optional_int64(in, out.order);
      default:
        return read_optional_text(in, out.store);
    }
  });
}

bool read_root_reseller(TokenReader& in, RootReseller& out) {
  static constexpr std::array<std::string_view, 5> names{"name", "url", "products", "payments",
                                                         "order"};
  std::array<bool, 5> present{};
  out = RootReseller{};
  const bool read = read_record(in, names, false, present, [&](std::size_t index) {
    switch (index) {
      case 0:
        return read_required_text(in, out.name);
      case 1:
        return read_required_text(in, out.url);
      case 2:
        return read_text_list(in, out.products);
      case 3:
        return read_text_list(in, out.payments);
      default:
        return read_optional_int64(in, out.order);
    }
  });
  return read && present[0] && present[1];
}

bool read_root_products(TokenReader& in, std::unordered_map<std::string, InfoJson>& out) {
  const Token* open = in.next();
  if (open == nullptr || open->kind != TokenKind::begin_object) return false;
  out.clear();
  while (true) {
    const Token* token = in.next();
    if (token == nullptr) return false;
    if (token->kind == TokenKind::end_object) return true;
    if (token->kind != TokenKind::key) return false;
    InfoJson info;
    if (!read_info_json(in, info)) return false;
    // A folder named twice keeps its later entry.
    out.insert_or_assign(token->text, std::move(info));
  }
}

bool read_root_resellers(TokenReader& in, std::vector<RootReseller>& out) {
  const Token* open = in.next();
  if (open == nullptr || open->kind != TokenKind::begin_array) return false;
  out.clear();
  while (!in.next_is(TokenKind::end_array)) {
    if (in.at_end()) return false;
    RootReseller reseller;
    if (!read_root_reseller(in, reseller)) return false;
    out.push_back(std::move(reseller));
  }
  in.next();
  return true;
}

bool read_root_info(TokenReader& in, RootInfo& out) {
  static constexpr std::array<std::string_view, 2> names{"products", "resellers"};
  std::array<bool, 2> present{};
  out = RootInfo{};
  return read_record(in, names, true, present, [&](std::size_t index) {
    return index == 0 ? read_root_products(in, out.products)
                      : read_root_resellers(in, out.resellers);
  });
}

// Strict RFC 8259 tokens of one whole document; nothing when the bytes are not exactly one
// JSON value between optional JSON white space.
std::optional<std::vector<Token>> tokenize(std::string_view bytes) {
  // The parser would skip a byte order mark silently; such a file is invalid here.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  TokenCollector collector;
  const bool parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &collector,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return std::nullopt;
  return std::move(collector.tokens);
}

template <class Record, class ReadRecord>
std::optional<Record> read_document(std::string_view bytes, ReadRecord read) {
  const auto tokens = tokenize(bytes);
  if (!tokens) return std::nullopt;
  TokenReader in(*tokens);
  Record record;
  if (!read(in, record) || !in.at_end()) return std::nullopt;
  return record;
}

}  // namespace

std::optional<InfoJson> read_info_json_document(std::string_view bytes) {
  return read_document<InfoJson>(bytes, read_info_json);
}

std::optional<RootInfo> read_root_info_document(std::string_view bytes) {
  return read_document<RootInfo>(bytes, read_root_info);
}

}  // namespace kolvane
