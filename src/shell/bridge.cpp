/*
 * Turns the page's JSON messages into calls, answers each call exactly once, and routes built-in
 * commands. `receive` parses a message and drops it unless it is an "invoke" with an integer id;
 * from then on every failure is sent back as a rejection. `invoke` sends built-ins to `builtin`,
 * which checks the grant and then handles an event subscription or a window operation from the
 * table; other commands go to the configured handler, and its exceptions become rejections. `emit`
 * posts an event only when the page listens to that name, under the mutex that `listen` and
 * `unlisten` also take. `reset_page` clears the subscriptions and moves the page id on, so `Post`
 * drops answers and events meant for the earlier page.
 */
#include "shell/bridge.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace kolvane::shell {

using nlohmann::json;

namespace {

// The value is spliced in as it stands: its bytes (key order included) are fixed by its writer.
std::string answer_message(const json& id, bool ok, std::string_view value_json) {
  // The id is written back by `dump`, so id 7 with ok gives
  // {"kind":"answer","id":7,"ok":true,"value":null}; value_json must already be JSON text, because
  // nothing here parses it.
  std::string out = R"({"kind":"answer","id":)";
  out += id.dump();
  out += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
  out += value_json;
  out += '}';
  return out;
}

// The event name is quoted through json_string; the payload goes in as given, like an answer's
// value.
std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string out = R"({"kind":"event","event":)";
  out += json_string(event);
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace

// Every copy of a Resolver points at this one Channel through a shared_ptr, so the copy kept in
// `invoke` and the one moved into the Call share one `answered` flag.
struct Resolver::Channel {
  json id;
  Send send;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(json id, Send send)
    : channel_(std::make_shared<Channel>(std::move(id), std::move(send))) {}

void Resolver::resolve(std::string_view value_json) {
  // `exchange` hands false to the first caller only, so later resolve or reject calls, from any
  // copy or thread, send nothing.
  if (channel_->answered.exchange(true)) return;
  channel_->send(answer_message(channel_->id, true, value_json));
}

void Resolver::reject(std::string_view error_json) {
  if (channel_->answered.exchange(true)) return;
  channel_->send(answer_message(channel_->id, false, error_json));
}

// The text becomes a JSON string literal, so the page receives the error as a string value.
void Resolver::reject_text(std::string_view text) { reject(json_string(text)); }

bool Resolver::answered() const { return channel_->answered.load(); }

// Reads the name code point by code point. It returns false for an empty name, for bytes that do
// not decode, and for any character other than letters, digits, '-', '/', ':' and '_'. For
// example, "app:ready" passes, and "a b" stops at the space.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Step step = next_code_point(name, at);
    if (!step.code_point) return false;
    const char32_t c = *step.code_point;
    if (!is_letter_or_digit(c) && c != U'-' && c != U'/' && c != U':' && c != U'_') return false;
    // Steps past the whole encoded sequence, so a multi-byte letter is checked once as a single
    // character.
    at += step.length;
  }
  return true;
}

namespace detail {

namespace {

// The {"width","height"} arguments of "window.set_size": positive numbers, rounded.
Result<Size> size_argument(const json& args) {
  Size size;
  // Width is checked before height, and the first failure ends the loop, so a call with both
  // values bad reports only "width".
  for (auto [key, out] : {std::pair{"width", &size.width}, std::pair{"height", &size.height}}) {
    // When the arguments are not an object, the key counts as missing and the call gets the "must
    // be a number" failure.
    auto value = args.is_object() ? args.find(key) : args.end();
    if (value == args.end() || !value->is_number()) {
      return fail(std::string("window.set_size: \"") + key + "\" must be a number");
    }
    // `number + 0.5` then truncation rounds halves up within the allowed range: 799.5 becomes 800,
    // and 799.4 becomes 799.
    double number = value->get<double>();
    // The comparison is negated so that a NaN, which fails both comparisons, is also refused.
    if (!(number >= 1 && number <= 100000)) {
      return fail(std::string("window.set_size: \"") + key + "\" is out of range");
    }
    *out = static_cast<int>(number + 0.5);
  }
  return size;
}

// A whole scale factor is written as an integer ("1", not "1.0").
nlohmann::ordered_json scale_json(double scale) {
  // The 1e9 bound keeps the cast within int64. For example, 2.0 is written as 2, and 1.25 stays
  // 1.25.
  if (scale == std::floor(scale) && std::abs(scale) < 1e9) return static_cast<std::int64_t>(scale);
  return scale;
}

// {"width":..,"height":..}, with "scale_factor" when one is given.
std::string size_json(Size size, std::optional<double> scale_factor = std::nullopt) {
  // ordered_json keeps the keys in insertion order: width, then height, then scale_factor.
  nlohmann::ordered_json value{{"width", size.width}, {"height", size.height}};
  if (scale_factor) value["scale_factor"] = scale_json(*scale_factor);
  return value.dump();
}

// One window operation: its answer as JSON text, or a failure text.
using WindowOperation = Result<std::string> (*)(WindowBackend& window, const json& args);

// An operation without arguments or a value.
template <void (WindowBackend::*Action)()>
Result<std::string> answers_null(WindowBackend& window, const json&) {
  (window.*Action)();
  return std::string("null");
}

// Every window operation of the page, by name.
constexpr std::pair<std::string_view, WindowOperation> kWindowOperations[] = {
    {"window.inner_size",
     [](WindowBackend& window, const json&) -> Result<std::string> {
       return size_json(window.inner_size());
     }},
    {"window.set_size",
     [](WindowBackend& window, const json& args) -> Result<std::string> {
       auto size = size_argument(args);
       // The failure text is passed on unchanged; `builtin` rejects with it as a JSON string.
       if (!size) return fail(std::move(size).error());
       window.set_size(*size);
       return std::string("null");
     }},
    {"window.scale_factor",
     [](WindowBackend& window, const json&) -> Result<std::string> {
       return scale_json(window.scale_factor()).dump();
     }},
    {"window.current_monitor",
     [](WindowBackend& window, const json&) -> Result<std::string> {
       auto monitor = window.current_monitor();
       // An unknown monitor is answered with null, not with a failure.
       if (!monitor) return std::string("null");
       return size_json(monitor->size, monitor->scale_factor);
     }},
    {"window.minimize", answers_null<&WindowBackend::minimize>},
    {"window.close", answers_null<&WindowBackend::close>},
    {"window.start_dragging", answers_null<&WindowBackend::start_dragging>},
    {"window.internal_toggle_maximize", answers_null<&WindowBackend::toggle_maximize>},
};

}  // namespace

Bridge::Bridge(ShellConfig config, Post post, WindowBackend& window)
    : config_(std::move(config)), post_(std::move(post)), window_(&window) {}

void Bridge::receive(std::string_view text, const Origin& origin) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // object, so the message is dropped.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto kind = message.find("kind");
  auto id = message.find("id");
  // Without an integer id there is no way to address an answer, so these messages are ignored
  // silently.
  if (kind == message.end() || *kind != "invoke") return;
  if (id == message.end() || !id->is_number_integer()) return;

  // The answer belongs to the page that asked, whatever page is shown when it is ready.
  Resolver resolver(*id, [post = post_, page = page_.load()](std::string answer) {
    post(page, std::move(answer));
  });
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    resolver.reject_text("invalid message: \"cmd\" must be a string");
    return;
  }
  auto args = message.find("args");
  // A missing "args" becomes an empty object. A present one is moved out as it is, whatever its
  // JSON type, and each operation checks its own shape.
  json arguments = args == message.end() ? json::object() : std::move(*args);
  invoke(Call{cmd->get<std::string>(), std::move(arguments), origin, std::move(resolver)});
}

void Bridge::invoke(Call call) {
  // Without an `is_builtin` predicate, every command goes to the handler.
  if (config_.is_builtin && config_.is_builtin(call.cmd)) {
    builtin(call);
    return;
  }
  // The resolver and name are copied first, because `call` is moved into the handler; the copies
  // can still reject afterwards.
  Resolver resolver = call.resolver;
  std::string name = call.cmd;
  try {
    // A handler that returns true has taken the call and answers it itself. If it throws after
    // answering, the rejection below finds the call already answered and sends nothing.
    if (config_.handler && config_.handler(std::move(call))) return;
    resolver.reject_text("Command " + name + " not found");
  } catch (const std::exception& e) {
    resolver.reject_text(e.what());
  } catch (...) {
    resolver.reject_text("command " + name + " failed");
  }
}

namespace {

Result<std::string> event_argument(const json& args) {
  auto event = args.is_object() ? args.find("event") : args.end();
  if (event == args.end() || !event->is_string()) return fail("\"event\" must be a string");
  std::string name = event->get<std::string>();
  if (!is_valid_event_name(name)) {
    return fail("invalid event name \"" + name +
                "\": only letters, digits and \"-\", \"/\", \":\", \"_\" are allowed");
  }
  return name;
}

}  // namespace

void Bridge::builtin(Call& call) {
  const std::string& op = call.cmd;
  // A missing `allows` predicate refuses every built-in.
  if (!config_.allows || !config_.allows(op, call.origin)) {
    call.resolver.reject_text(op + " not allowed: no grant admits window \"" +
                              call.origin.window_label + "\" of this page");
    return;
  }
  if (op == "event.listen" || op == "event.unlisten") {
    auto name = event_argument(call.args);
    if (!name) {
      call.resolver.reject_text(op + ": " + name.error());
      return;
    }
    {
      // Held so that `emit` on another thread never reads the set while it changes.
      std::lock_guard lock(mutex_);
      if (op == "event.listen") {
        // Inserting a name that is already there, or erasing one that is absent, changes nothing:
        // a second listen followed by one unlisten leaves the name unsubscribed.
        listened_.insert(*name);
      } else {
        listened_.erase(*name);
      }
    }
    call.resolver.resolve("null");
    return;
  }
  if (op.starts_with("window.")) {
    if (window_ == nullptr) {
      call.resolver.reject_text(op + ": the window is closed");
      return;
    }
    // A linear match on the name. An op that starts with "window." but is not in the table falls
    // through to "not supported".
    for (auto [name, operation] : kWindowOperations) {
      if (op != name) continue;
      auto value = operation(*window_, call.args);
      if (value) {
        call.resolver.resolve(*value);
      } else {
        call.resolver.reject_text(value.error());
      }
      return;
    }
  }
  call.resolver.reject_text(op + " is not supported by this shell");
}

Result<void> Bridge::emit(std::string_view event, std::string_view payload_json) {
  // An invalid name fails without posting anything; a valid name that nobody listens to succeeds
  // and sends nothing.
  if (!is_valid_event_name(event)) return fail("invalid event name \"" + std::string(event) + "\"");
  std::lock_guard lock(mutex_);
  // Posting while the lock is held keeps events in sending order relative to other emits and to
  // subscription changes. The page id is read at the moment of sending.
  if (listened_.contains(event)) post_(page_.load(), event_message(event, payload_json));
  return {};
}

void Bridge::reset_page() {
  std::lock_guard lock(mutex_);
  listened_.clear();
  // Resolvers created before this point hold the old page id, so Post drops their answers.
  ++page_;
}

void Bridge::window_closed() { window_ = nullptr; }

// The WindowBackend base is constructed before the `bridge_` member, and the bridge only stores
// its address.
BridgedShell::BridgedShell(ShellConfig config, Post post)
    : bridge_(std::move(config), std::move(post), *this) {}

Result<void> BridgedShell::emit(std::string_view event, std::string payload_json) {
  return bridge_.emit(event, payload_json);
}

}  // namespace detail
}  // namespace kolvane::shell
