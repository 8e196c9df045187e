/*
 * Runs the shell with no window: the page's JSON messages arrive one per line on an input
 * descriptor, and answers leave as lines on an output descriptor. run() splits the input and hands
 * each line to the bridge with a fixed local origin. Window operations only change fields that
 * inner_size reports back, and close() sets the flag that ends run().
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

// Writes whole lines to one descriptor under a mutex, so messages sent from several threads never
// interleave.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    std::string_view rest = line;
    // write may take only part of the line, so the rest is retried until every byte is out; EINTR
    // restarts the write without losing data.
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the page went away; nobody is left to read it
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

class HeadlessShell final : public detail::BridgedShell {
 public:
  HeadlessShell(ShellConfig config, HeadlessOptions options)
      : BridgedShell(config, [writer = std::make_shared<LineWriter>(options.output_fd)](
                                 detail::PageId,
                                 std::string message) { writer->write_line(std::move(message)); }),
        options_(options),
        origin_{config.window.label, config.window.label, true},
        size_{config.window.width, config.window.height} {}

  int run() override {
    std::string buffer;
    char chunk[4096];
    while (!closed_) {
      ssize_t n = ::read(options_.input_fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // Each complete line goes to the bridge without its newline. Dispatch stops at once if a
      // message closed the window.
      for (std::size_t end; !closed_ && (end = buffer.find('\n', start)) != std::string::npos;
           start = end + 1) {
        bridge_.receive(std::string_view(buffer).substr(start, end - start), origin_);
      }
      // Keeps the unfinished tail: with "a\nb" in the buffer, "a" is dispatched and "b" waits for
      // the next read.
      buffer.erase(0, start);
    }
    return 0;
  }

 private:
  detail::Size inner_size() override {
    // The simulated monitor has scale factor 1, so its physical size is also the logical size of a
    // maximized window.
    if (maximized_ && options_.monitor) return {options_.monitor->width, options_.monitor->height};
    return size_;
  }
  void set_size(detail::Size size) override { size_ = size; }
  double scale_factor() override { return 1; }
  std::optional<detail::Monitor> current_monitor() override {
    if (!options_.monitor) return std::nullopt;
    return detail::Monitor{{options_.monitor->width, options_.monitor->height}, 1};
  }
  void minimize() override { minimized_ = true; }
  void close() override { closed_ = true; }
  void start_dragging() override {}
  void toggle_maximize() override { maximized_ = !maximized_; }

  HeadlessOptions options_;
  Origin origin_;
  detail::Size size_;
  bool minimized_ = false, maximized_ = false, closed_ = false;
};

}  // namespace

Result<ShellPtr> make_headless_shell(ShellConfig config, HeadlessOptions options) {
  return ShellPtr(std::make_shared<HeadlessShell>(std::move(config), options));
}

}  // namespace kolvane::shell
