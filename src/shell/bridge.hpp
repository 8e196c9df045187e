#pragma once
// The backend-independent half of the shell: reads page messages, checks and routes calls,
// keeps the page's event subscriptions and writes the messages sent back.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell::detail {

// Delivers one message to the page; safe from any thread, keeps calling order.
using Post = std::function<void(std::string message)>;
// Runs a window operation on the main thread: its answer as JSON text, or a failure text.
using WindowOp =
    std::function<Result<std::string>(std::string_view operation, const nlohmann::json& args)>;

std::string answer_message(const nlohmann::json& id, bool ok, std::string_view value_json);
std::string event_message(std::string_view event, std::string_view payload_json);
// `text` as a JSON string; invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

struct Size {
  int width = 0, height = 0;
};
// The {"width","height"} arguments of "window.set_size": positive numbers, rounded.
Result<Size> size_argument(const nlohmann::json& args);
// {"width":..,"height":..}, with "scale_factor" when one is given.
std::string size_json(Size size, std::optional<int> scale_factor = std::nullopt);

class Bridge {
 public:
  Bridge(ShellConfig config, Post post, WindowOp window_op);

  // One message from the page, on the main thread. Malformed messages without a usable id
  // cannot be answered and are dropped.
  void receive(std::string_view text, const Origin& origin);
  // Any thread.
  Result<void> emit(std::string_view event, std::string_view payload_json);
  // A new document replaced the page: its subscriptions went with it.
  void reset_page();

 private:
  void invoke(Call call);
  void builtin(Call& call);

  ShellConfig config_;
  Post post_;
  WindowOp window_op_;
  std::mutex mutex_;  // over listened_, and held while an event is posted to keep sending order
  std::set<std::string, std::less<>> listened_;
};

}  // namespace kolvane::shell::detail
