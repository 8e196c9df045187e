#pragma once
// The backend-independent half of the shell: reads page messages, checks and routes calls, runs
// the window operations on the backend's primitives, keeps the page's event subscriptions and
// writes the messages sent back.

#include <atomic>
#include <cstdint>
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

// Which document of the view a message belongs to: each load of a page makes a new one.
using PageId = std::uint64_t;

// Delivers one message to the page `page`; safe from any thread, keeps calling order. A message
// for a page that is no longer shown is dropped.
using Post = std::function<void(PageId page, std::string message)>;

struct Size {
  int width = 0, height = 0;
};

struct Monitor {
  Size size;  // physical pixels
  double scale_factor = 1;
};

// The window as one backend drives it. The bridge calls these on the main thread, and only
// while the window is open.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual Size inner_size() = 0;         // physical pixels
  virtual void set_size(Size size) = 0;  // logical pixels
  // Physical pixels per logical one; logical pixels are the page's CSS pixels, so text scaling
  // that makes the page larger counts in.
  virtual double scale_factor() = 0;
  virtual std::optional<Monitor> current_monitor() = 0;  // nothing when none is known
  virtual void minimize() = 0;
  virtual void close() = 0;  // may take effect later, once the call's answer is on its way
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
};

class Bridge {
 public:
  Bridge(ShellConfig config, Post post, WindowBackend& window);

  // One message from the page, on the main thread. Malformed messages without a usable id
  // cannot be answered and are dropped.
  void receive(std::string_view text, const Origin& origin);
  // Any thread.
  Result<void> emit(std::string_view event, std::string_view payload_json);
  // A new document replaced the page: its subscriptions went with it, and answers to its calls
  // and events sent for it are no longer delivered. Main thread.
  void reset_page();
  // The page now shown. Any thread.
  PageId page() const { return page_.load(); }
  // The window is gone; its operations are refused from now on. Main thread.
  void window_closed();

 private:
  void invoke(Call call);
  void builtin(Call& call);

  ShellConfig config_;
  Post post_;
  WindowBackend* window_;  // null once the window is gone
  std::mutex mutex_;  // over listened_, and held while an event is posted to keep sending order
  std::set<std::string, std::less<>> listened_;
  std::atomic<PageId> page_{0};
};

// What every backend's shell shares: page calls and events go through the bridge, and window
// operations come back to the backend's primitives.
class BridgedShell : public Shell, public WindowBackend {
 public:
  Result<void> emit(std::string_view event, std::string payload_json) final;

 protected:
  BridgedShell(ShellConfig config, Post post);

  Bridge bridge_;
};

}  // namespace kolvane::shell::detail
