// Reads information files in one pass of nlohmann's SAX parser: every event goes straight into
// the record being built, and values of unknown members are only counted through, never stored,
// so memory follows the records and not the size of the file. A file holding a number beyond
// every double takes a second pass over a copy.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/info_json.hpp"

namespace kolvane {
namespace {

using json = nlohmann::json;
using Products = std::unordered_map<std::string, InfoJson>;
using Resellers = std::vector<RootReseller>;
using TextList = std::vector<std::string>;

struct Skip {};  // the value of an unknown member: well-formed JSON of any shape
struct ListElement {
  TextList* list;
};

// Where the next JSON value goes, which also decides the JSON types it may have.
using Place = std::variant<Skip, InfoJson*, RootReseller*, RootInfo*, Products*, Resellers*,
                           TextList*, ListElement, std::optional<std::string>*, std::string*,
                           std::optional<bool>*, std::optional<std::int64_t>*>;
using Record = std::variant<InfoJson*, RootReseller*, RootInfo*>;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

struct Shape {
  std::array<std::string_view, 5> names;  // in declaration order, the order of the array form
  std::size_t fields;
  std::size_t fewest_elements;  // array form
  unsigned required;            // object form: one bit per field that must be given
};

// Indexed like the alternatives of Record.
constexpr std::array<Shape, 3> kShapes{{
    {{"name", "image", "featured", "order", "store"}, 5, 5, 0},
    {{"name", "url", "products", "payments", "order"}, 5, 5, 0b11},
    {{"products", "resellers"}, 2, 0, 0},
}};

// Where the field at `index` (declaration order) of the record goes.
Place field_place(InfoJson& info, std::size_t index) {
  switch (index) {
    case 0:
      return &info.name;
    case 1:
      return &info.image;
    case 2:
      return &info.featured;
    case 3:
      return &info.order;
    default:
      return &info.store;
  }
}

Place field_place(RootReseller& reseller, std::size_t index) {
  switch (index) {
    case 0:
      return &reseller.name;
    case 1:
      return &reseller.url;
    case 2:
      return &reseller.products;
    case 3:
      return &reseller.payments;
    default:
      return &reseller.order;
  }
}

Place field_place(RootInfo& root, std::size_t index) {
  if (index == 0) return &root.products;
  return &root.resellers;
}

Place field_place(const Record& record, std::size_t index) {
  return std::visit([&](auto* fields) { return field_place(*fields, index); }, record);
}

struct Frame {
  enum Kind : std::uint8_t { object_form, array_form, products, resellers, text_list, skip };
  Kind kind;
  Record record{};        // object_form, array_form
  Place container{};      // products, resellers, text_list
  std::size_t count = 0;  // array_form: elements begun; skip: arrays and objects open
  unsigned present = 0;   // object_form: one bit per field given
  Place pending{};        // object_form, products: where the value of the last key goes
};

// The SAX handler. Any event that the record does not admit returns false, which stops the
// parser at once; the file is then invalid as a whole.
class RecordReader {
 public:
  explicit RecordReader(Place document) : document_(document) {}

  // True once the document's one value has been read whole.
  bool finished() const { return started_ && frames_.empty(); }

  bool null() {
    return scalar(Overloaded{
        []<class T>(std::optional<T>* out) {
          out->reset();
          return true;
        },
        [](auto) { return false; },
    });
  }
  bool boolean(bool value) {
    return scalar(Overloaded{
        [&](std::optional<bool>* out) {
          *out = value;
          return true;
        },
        [](auto) { return false; },
    });
  }
  bool number_integer(json::number_integer_t value) {
    return scalar(Overloaded{
        [&](std::optional<std::int64_t>* out) {
          *out = value;
          return true;
        },
        [](auto) { return false; },
    });
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar(Overloaded{
        [&](std::optional<std::int64_t>* out) {
          if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
          }
          *out = static_cast<std::int64_t>(value);
          return true;
        },
        [](auto) { return false; },
    });
  }
  // Fractions, exponents and integers beyond 64 bits all arrive here; no field takes one.
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar([](auto) { return false; });
  }
  bool string(json::string_t& value) {
    return scalar(Overloaded{
        [&](std::optional<std::string>* out) {
          *out = std::move(value);
          return true;
        },
        [&](std::string* out) {
          *out = std::move(value);
          return true;
        },
        [&](ListElement out) {
          out.list->push_back(std::move(value));
          return true;
        },
        [](auto) { return false; },
    });
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    Frame& top = frames_.back();
    if (top.kind == Frame::skip) return true;
    if (top.kind == Frame::products) {
      // A folder named twice keeps its later entry.
      top.pending = &std::get<Products*>(top.container)
                         ->insert_or_assign(std::move(name), InfoJson{})
                         .first->second;
      return true;
    }
    const Shape& shape = kShapes[top.record.index()];
    std::size_t index = 0;
    while (index < shape.fields && shape.names[index] != name) ++index;
    if (index == shape.fields) {
      top.pending = Skip{};
      return true;
    }
    const unsigned bit = 1u << index;
    if ((top.present & bit) != 0) return false;
    top.present |= bit;
    top.pending = field_place(top.record, index);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    number_overflowed_ = error.id == kNumberOverflow;
    return false;
  }

  // True when the parse stopped at a well-formed number beyond every double.
  bool number_overflowed() const { return number_overflowed_; }

 private:
  // Where the value that begins now goes; nothing when no value may stand here.
  std::optional<Place> next_place() {
    if (frames_.empty()) {
      if (started_) return std::nullopt;
      started_ = true;
      return document_;
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      case Frame::object_form:
      case Frame::products:
        return top.pending;
      case Frame::array_form:
        if (top.count == kShapes[top.record.index()].fields) return std::nullopt;
        return field_place(top.record, top.count++);
      case Frame::resellers:
        return &std::get<Resellers*>(top.container)->emplace_back();
      case Frame::text_list:
        return ListElement{std::get<TextList*>(top.container)};
      case Frame::skip:
        return Skip{};
    }
    return std::nullopt;
  }

  // A value without members or elements; `store` says whether its place takes it.
  template <class Store>
  bool scalar(Store store) {
    const auto place = next_place();
    if (!place) return false;
    if (std::holds_alternative<Skip>(*place)) return true;
    return std::visit(store, *place);
  }

  bool open(bool array) {
    if (!frames_.empty() && frames_.back().kind == Frame::skip) {
      ++frames_.back().count;
      return true;
    }
    const auto place = next_place();
    if (!place) return false;
    const Frame::Kind record_form = array ? Frame::array_form : Frame::object_form;
    // Records arrive default-constructed: the document's own, a new folder entry, a new element.
    const auto open_at = Overloaded{
        [&](Skip) { return push({.kind = Frame::skip, .count = 1}); },
        [&](InfoJson* info) {
          return push({record_form, info});
        },
        [&](RootReseller* reseller) {
          return push({record_form, reseller});
        },
        [&](RootInfo* root) {
          return push({record_form, root});
        },
        [&](Products* map) {
          return !array && push({Frame::products, {}, map});
        },
        [&](Resellers* list) {
          return array && push({Frame::resellers, {}, list});
        },
        [&](TextList* list) {
          return array && push({Frame::text_list, {}, list});
        },
        [](auto) { return false; },
    };
    return std::visit(open_at, *place);
  }

  bool push(Frame frame) {
    frames_.push_back(frame);
    return true;
  }

  bool close() {
    Frame& top = frames_.back();
    if (top.kind == Frame::skip && --top.count > 0) return true;
    if (top.kind == Frame::array_form && top.count < kShapes[top.record.index()].fewest_elements) {
      return false;
    }
    if (top.kind == Frame::object_form) {
      const unsigned required = kShapes[top.record.index()].required;
      if ((top.present & required) != required) return false;
    }
    frames_.pop_back();
    return true;
  }

  // nlohmann's error id for a number that no double holds.
  static constexpr int kNumberOverflow = 406;

  Place document_;
  bool started_ = false;
  bool number_overflowed_ = false;
  // One frame per record or list being read, one for a whole skipped value: a handful at most.
  std::vector<Frame> frames_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is exactly one number as JSON writes it:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t first = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > first;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits()) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// The bytes with every well-formed number that no double holds (1e400, -1e400, an integer of
// 400 digits) written as 0.0, strings left alone. The parser refuses such a number outright,
// even where a member is skipped whatever its value; a fraction stands where it did, and every
// field that reads a number refuses fractions too, so the verdict elsewhere stays as it was.
std::string with_huge_numbers_as_fractions(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool in_string = false;
  for (std::size_t at = 0; at < bytes.size();) {
    const char c = bytes[at];
    if (in_string || c == '"') {
      const bool escape = in_string && c == '\\' && at + 1 < bytes.size();
      if (c == '"') in_string = !in_string;
      out.append(bytes.substr(at, escape ? 2 : 1));
      at += escape ? 2 : 1;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      out += c;
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < bytes.size() &&
           (is_digit(bytes[end]) ||
            std::string_view("+-.eE").find(bytes[end]) != std::string_view::npos)) {
      ++end;
    }
    const std::string_view number = bytes.substr(at, end - at);
    double value = 0;
    const bool beyond_double =
        is_json_number(number) &&
        std::from_chars(number.data(), number.data() + number.size(), value).ec ==
            std::errc::result_out_of_range;
    out.append(beyond_double ? std::string_view("0.0") : number);
    at = end;
  }
  return out;
}

template <class Document>
std::optional<Document> read_document(std::string_view bytes, bool huge_numbers_seen = false) {
  // The parser would skip a byte order mark silently; such a file is invalid here.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Document record;
  RecordReader reader(&record);
  // Strict: exactly one JSON value between optional JSON white space, no comments.
  const bool parsed =
      json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed && reader.number_overflowed() && !huge_numbers_seen) {
    return read_document<Document>(with_huge_numbers_as_fractions(bytes), true);
  }
  if (!parsed || !reader.finished()) return std::nullopt;
  return record;
}

}  // namespace

std::optional<InfoJson> read_info_json_document(std::string_view bytes) {
  return read_document<InfoJson>(bytes);
}

std::optional<RootInfo> read_root_info_document(std::string_view bytes) {
  return read_document<RootInfo>(bytes);
}

}  // namespace kolvane
