/*
 * Maps the page's command names to table entries. Each entry decodes the call's JSON arguments
 * into typed values, calls the matching CommandBodies function and turns its Result into JSON text
 * or an error text. The handler from make_dispatcher looks the command up and then either answers
 * on the calling thread or starts a detached thread per call. A process-wide counter tracks those
 * threads until they answer. answer_call is the only place where a call is resolved or rejected,
 * so each call gets one answer.
 */
#include "main/dispatcher.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace kolvane::main {

using nlohmann::json;

namespace {

// Raised before a task thread is started and lowered after it answers, so a started task is never
// missed by tasks_in_flight().
std::atomic<int> g_tasks_in_flight{0};

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Fixed notation, with ".0" added when there is no decimal point. So 1.5 gives "1.5" and 2.0 gives
// "2" and then "2.0".
std::string float_text(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// For example: invalid args `productId` for command `get_versions`: invalid type: integer `5`,
// expected a string.
std::string args_failure(std::string_view command, std::string_view key, std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(inner);
}

// The reader's words for a JSON value of the wrong kind: "integer `5`", "boolean `true`",
// "null", "sequence", "map", "floating point `1.5`", "string \"x\"".
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + debug_quoted(value.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

// Shared through a shared_ptr by the handler and by every task thread, so it lives as long as the
// last of them.
struct Context {
  CommandBodies bodies;
  std::shared_ptr<const AppState> state;
  AppHandle app;
};

// One call as its command decodes it, every failure naming the command and the key.
class Request {
 public:
  // Holds only references. It must not outlive the Context or the args; answer_call builds it as a
  // temporary for a single call.
  Request(const Context& context, std::string_view command, const json& args)
      : context_(context), command_(command), args_(args) {}

  const CommandBodies& bodies() const { return context_.bodies; }
  const AppHandle& app() const { return context_.app; }

  Result<const AppState*> state() const {
    if (!context_.state) {
      return fail("command " + std::string(command_) +
                  " needs the state `state` (AppState), which was never registered");
    }
    return context_.state.get();
  }

  // The text under `key`.
  Result<std::string> text(std::string_view key) const {
    // When args is not an object, for example an array, every key counts as missing.
    auto value = args_.is_object() ? args_.find(key) : args_.end();
    if (value == args_.end()) {
      return fail(args_failure(
          command_, key,
          "command " + std::string(command_) + " missing required key " + std::string(key)));
    }
    if (!value->is_string()) {
      return fail(args_failure(
          command_, key, "invalid type: " + describe_json_value(*value) + ", expected a string"));
    }
    return value->get<std::string>();
  }

  // The text under `key`; nothing when the key is absent or null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    auto value = args_.is_object() ? args_.find(key) : args_.end();
    // Absent and null both give an empty optional. Any other non-string value still fails through
    // text(), with the same message.
    if (value == args_.end() || value->is_null()) return std::optional<std::string>();
    auto text_value = text(key);
    if (!text_value) return fail(std::move(text_value).error());
    return std::optional<std::string>(std::move(*text_value));
  }

 private:
  const Context& context_;
  std::string_view command_;
  const json& args_;
};

// A command's answer as the page receives it: the value as JSON text, or the error text.
using Outcome = Result<std::string>;

// Encodes the body's plain text as one JSON string literal, so that the page receives a string.
Outcome as_json_string(Result<std::string> text) {
  if (!text) return fail(std::move(text).error());
  return json_string(*text);
}

// Commands with no value answer the JSON literal null.
Outcome as_null(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return std::string("null");
}

// at_once answers on the shell's thread. as_task answers on a new detached thread.
enum class Runs { at_once, as_task };

struct Command {
  std::string_view name;
  Runs runs;
  // Decodes in the declared order (state, application handle, then the JSON keys), calls the
  // body and writes its answer.
  Outcome (*answer)(const Request& call);
};

// The page's commands: the only place the native side names one. Names match whole and exactly.
constexpr Command kCommands[] = {
    {"is_unbranded", Runs::at_once, [](const Request&) -> Outcome { return std::string("false"); }},
    {"list_products", Runs::as_task,
     [](const Request& call) -> Outcome {
       // A missing state fails before any argument is read, which keeps the decoding order of the
       // table entry.
       auto state = call.state();
       if (!state) return fail(state.error());
       // The body already returns JSON text, so it is passed through unchanged.
       return call.bodies().list_products(**state);
     }},
    {"get_versions", Runs::as_task,
     [](const Request& call) -> Outcome {
       auto state = call.state();
       if (!state) return fail(state.error());
       auto product_id = call.text("productId");
       if (!product_id) return fail(product_id.error());
       return call.bodies().get_versions(**state, call.app(), std::move(*product_id));
     }},
    {"install_and_launch", Runs::as_task,
     [](const Request& call) -> Outcome {
       auto state = call.state();
       if (!state) return fail(state.error());
       auto product_id = call.text("productId");
       if (!product_id) return fail(product_id.error());
       // "file" may be left out or be null, and the body then receives an empty optional.
       auto file = call.optional_text("file");
       if (!file) return fail(file.error());
       return as_json_string(call.bodies().install_and_launch(call.app(), std::move(*product_id),
                                                              std::move(*file), **state));
     }},
    {"open_product_folder", Runs::as_task,
     [](const Request& call) -> Outcome {
       auto product_id = call.text("productId");
       if (!product_id) return fail(product_id.error());
       return as_null(call.bodies().open_product_folder(call.app(), std::move(*product_id)));
     }},
    {"open_url", Runs::as_task,
     [](const Request& call) -> Outcome {
       auto url = call.text("url");
       if (!url) return fail(url.error());
       return as_null(call.bodies().open_url(std::move(*url)));
     }},
};

// A linear search over a handful of entries, using exact byte equality. Null means the command is
// unknown.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The one place where whatever a body does becomes exactly one answer.
void answer_call(const Context& context, const Command& command, shell::Call& call) noexcept {
  // Exceptions from decoding or from a body are turned into a rejection here, so a throwing body
  // still gets exactly one answer and the thread never ends by an escaping exception.
  try {
    Outcome outcome = command.answer(Request(context, command.name, call.args));
    if (outcome) {
      call.resolver.resolve(*outcome);
    } else {
      call.resolver.reject_text(outcome.error());
    }
  } catch (const std::exception& e) {
    call.resolver.reject_text(e.what());
  } catch (...) {
    // A non-std exception has no text, so the command name is used instead.
    call.resolver.reject_text("command " + call.cmd + " failed");
  }
}

}  // namespace

// Read by run_app after the event loop ends, to decide whether to end the process at once.
int tasks_in_flight() { return g_tasks_in_flight.load(); }

shell::Handler make_dispatcher(CommandBodies bodies, std::shared_ptr<const AppState> state,
                               AppHandle app) {
  auto context =
      std::make_shared<const Context>(Context{std::move(bodies), std::move(state), std::move(app)});
  // Called by the shell for each call from the page. Every thread copies the context pointer,
  // which keeps it alive.
  return [context](shell::Call call) -> bool {
    const Command* command = find_command(call.cmd);
    // False tells the shell that this handler did not take the call.
    if (command == nullptr) return false;
    if (command->runs == Runs::at_once) {
      answer_call(*context, *command, call);
      return true;
    }
    // Incremented before the thread exists, so the thread's decrement can never come first.
    g_tasks_in_flight.fetch_add(1);
    try {
      // The call is moved into the thread, which owns its resolver until it answers.
      std::thread([context, command, call = std::move(call)]() mutable {
        answer_call(*context, *command, call);
        g_tasks_in_flight.fetch_sub(1);
      }).detach();
    } catch (...) {
      // The thread was never created, so the increment is undone before the error goes back to the
      // shell.
      g_tasks_in_flight.fetch_sub(1);
      throw;  // the shell rejects the call with the error's text
    }
    return true;
  };
}

}  // namespace kolvane::main
