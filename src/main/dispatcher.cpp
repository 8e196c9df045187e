#include "main/dispatcher.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace kolvane::host {

using nlohmann::json;

namespace {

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

std::string float_text(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string args_failure(std::string_view command, std::string_view key, std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(inner);
}

}  // namespace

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

Result<std::string> required_text(const json& args, std::string_view command,
                                  std::string_view key) {
  auto value = args.is_object() ? args.find(key) : args.end();
  if (value == args.end()) {
    return fail(args_failure(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  if (!value->is_string()) {
    return fail(args_failure(
        command, key, "invalid type: " + describe_json_value(*value) + ", expected a string"));
  }
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& args, std::string_view command,
                                                 std::string_view key) {
  auto value = args.is_object() ? args.find(key) : args.end();
  if (value == args.end() || value->is_null()) return std::optional<std::string>();
  auto text = required_text(args, command, key);
  if (!text) return fail(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

int tasks_in_flight() { return g_tasks_in_flight.load(); }

namespace {

// A task's outcome as the page receives it: the answer value as JSON text, or the error text.
using Outcome = Result<std::string>;

Outcome as_json_text(Result<std::string> text) {
  if (!text) return fail(std::move(text).error());
  return json(std::move(*text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Outcome as_null(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return std::string("null");
}

struct Context {
  CommandBodies bodies;
  std::shared_ptr<const AppState> state;
  AppHandle app;
};

Result<const AppState*> borrow_state(const Context& context, std::string_view command) {
  if (!context.state) {
    return fail("command " + std::string(command) +
                " needs the state `state` (AppState), which was never registered");
  }
  return context.state.get();
}

// Decodes in the declared order: state, application handle, then the JSON keys.
Outcome run_command(const Context& context, const shell::Call& call) {
  const std::string& cmd = call.cmd;
  const json& args = call.args;
  if (cmd == "list_products") {
    auto state = borrow_state(context, cmd);
    if (!state) return fail(state.error());
    return context.bodies.list_products(**state);
  }
  if (cmd == "get_versions") {
    auto state = borrow_state(context, cmd);
    if (!state) return fail(state.error());
    auto product_id = required_text(args, cmd, "productId");
    if (!product_id) return fail(product_id.error());
    return context.bodies.get_versions(**state, context.app, std::move(*product_id));
  }
  if (cmd == "install_and_launch") {
    auto state = borrow_state(context, cmd);
    if (!state) return fail(state.error());
    auto product_id = required_text(args, cmd, "productId");
    if (!product_id) return fail(product_id.error());
    auto file = optional_text(args, cmd, "file");
    if (!file) return fail(file.error());
    return as_json_text(context.bodies.install_and_launch(context.app, std::move(*product_id),
                                                          std::move(*file), **state));
  }
  if (cmd == "open_product_folder") {
    auto product_id = required_text(args, cmd, "productId");
    if (!product_id) return fail(product_id.error());
    return as_null(context.bodies.open_product_folder(context.app, std::move(*product_id)));
  }
  auto url = required_text(args, cmd, "url");
  if (!url) return fail(url.error());
  return as_null(context.bodies.open_url(std::move(*url)));
}

// The one place where whatever a body does becomes exactly one answer.
void run_task(const Context& context, shell::Call call) noexcept {
  try {
    Outcome outcome = run_command(context, call);
    if (outcome) {
      call.resolver.resolve(*outcome);
    } else {
      call.resolver.reject_text(outcome.error());
    }
  } catch (const std::exception& e) {
    call.resolver.reject_text(e.what());
  } catch (...) {
    call.resolver.reject_text("command " + call.cmd + " failed");
  }
  g_tasks_in_flight.fetch_sub(1);
}

bool is_task_command(std::string_view name) {
  return name == "open_url" || name == "get_versions" || name == "list_products" ||
         name == "install_and_launch" || name == "open_product_folder";
}

}  // namespace

shell::Handler make_dispatcher(CommandBodies bodies, std::shared_ptr<const AppState> state,
                               AppHandle app) {
  auto context =
      std::make_shared<const Context>(Context{std::move(bodies), std::move(state), std::move(app)});
  return [context](shell::Call call) -> bool {
    if (call.cmd == "is_unbranded") {
      call.resolver.resolve("false");
      return true;
    }
    if (!is_task_command(call.cmd)) return false;
    g_tasks_in_flight.fetch_add(1);
    try {
      std::thread([context, call = std::move(call)]() mutable {
        run_task(*context, std::move(call));
      }).detach();
    } catch (...) {
      g_tasks_in_flight.fetch_sub(1);
      throw;  // the shell rejects the call with the error's text
    }
    return true;
  };
}

}  // namespace kolvane::host
