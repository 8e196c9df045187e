#pragma once
// The window shell: one window whose page talks to the native side over the bridge protocol
// (docs/bridge.md). Two backends share this interface: GTK + WebKitGTK, and a headless one
// that carries the same messages over a pair of file descriptors.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace kolvane::shell {

// The one window and how it starts; sizes in logical pixels (the page's CSS pixels, so that text
// scaling keeps the picture). The defaults are the loader's own window, so that a test shell
// looks like the real one.
struct WindowDescription {
  std::string label = "main";
  std::string url = "index.html";  // the embedded page it shows
  std::string title = "Kolvane";
  int width = 880, height = 500;
  int min_width = 640, min_height = 450;
  bool center = true, transparent = true, decorations = false;
  bool resizable = true, closable = true;
};

// Who sent a page call.
struct Origin {
  std::string window_label;
  std::string webview_label;
  bool local = false;  // the page is one of our embedded pages
};

// The one-shot answer channel of one page call. Copies share the channel; only the first
// answer is sent, later ones are dropped. Safe to use from any thread.
class Resolver {
 public:
  using Send = std::function<void(std::string message)>;
  Resolver(nlohmann::json id, Send send);

  void resolve(std::string_view value_json);
  void reject(std::string_view error_json);
  void reject_text(std::string_view text);  // rejects with `text` as a JSON string
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct Call {
  std::string cmd;
  nlohmann::json args;  // what the page sent; an object when well formed
  Origin origin;
  Resolver resolver;
};

// Returns false when the name is not one of its commands; the shell then answers
// "Command <name> not found".
using Handler = std::function<bool(Call call)>;

struct ShellConfig {
  WindowDescription window;
  // Decompressed bytes of the asset at exactly `path` ("/index.html"), or nothing.
  std::function<std::optional<std::string>(std::string_view path)> asset;
  // The permission table: whether `operation` is a built-in one, and whether the caller may run it.
  std::function<bool(std::string_view operation)> is_builtin;
  std::function<bool(std::string_view operation, const Origin& origin)> allows;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32 RGBA, rows top down; empty for none
  Handler handler;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop on the calling thread until the window closes; returns the exit status.
  virtual int run() = 0;
  // Sends an event to every page subscribed to `event`, in calling order; any thread.
  // `payload_json` is sent as it stands, so it must be one JSON value.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
};
using ShellPtr = std::shared_ptr<Shell>;

// The window of `config.window` in GTK with a WebKitGTK view; fails when GTK cannot start
// (no display). Must be called on the thread that will run the event loop.
Result<ShellPtr> make_gtk_shell(ShellConfig config);

struct SimulatedMonitor {
  int width = 1920, height = 1080;  // physical pixels
};

struct HeadlessOptions {
  int input_fd = 0;   // one JSON message a line, from the page
  int output_fd = 1;  // one JSON message a line, to the page
  std::optional<SimulatedMonitor> monitor = SimulatedMonitor{};
};

// The local page of window "main", read from and written to file descriptors; the window is
// simulated (scale factor 1). run() returns at the end of input or on "window.close".
Result<ShellPtr> make_headless_shell(ShellConfig config, HeadlessOptions options);

// Event names hold only letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

}  // namespace kolvane::shell
