#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    std::string_view rest = line;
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

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(ShellConfig config, HeadlessOptions options)
      : options_(options),
        origin_{config.window.label, config.window.label, true},
        size_{static_cast<int>(config.window.width), static_cast<int>(config.window.height)},
        writer_(std::make_shared<LineWriter>(options.output_fd)),
        bridge_(
            std::move(config),
            [writer = writer_](std::string message) { writer->write_line(std::move(message)); },
            [this](std::string_view op, const nlohmann::json& args) {
              return window_op(op, args);
            }) {}

  int run() override {
    std::string buffer;
    char chunk[4096];
    while (!closed_) {
      ssize_t n = ::read(options_.input_fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; !closed_ && (end = buffer.find('\n', start)) != std::string::npos;
           start = end + 1) {
        bridge_.receive(std::string_view(buffer).substr(start, end - start), origin_);
      }
      buffer.erase(0, start);
    }
    return 0;
  }

  Result<void> emit(std::string_view event, std::string payload_json) override {
    return bridge_.emit(event, payload_json);
  }

 private:
  Result<std::string> window_op(std::string_view op, const nlohmann::json& args) {
    if (op == "window.inner_size") {
      if (maximized_ && options_.monitor) {
        return detail::size_json({options_.monitor->width, options_.monitor->height});
      }
      return detail::size_json(size_);
    }
    if (op == "window.scale_factor") return std::string("1");
    if (op == "window.current_monitor") {
      if (!options_.monitor) return std::string("null");
      return detail::size_json({options_.monitor->width, options_.monitor->height}, 1);
    }
    if (op == "window.set_size") {
      auto size = detail::size_argument(args);
      if (!size) return fail(size.error());
      size_ = *size;
      return std::string("null");
    }
    if (op == "window.minimize") {
      minimized_ = true;
      return std::string("null");
    }
    if (op == "window.internal_toggle_maximize") {
      maximized_ = !maximized_;
      return std::string("null");
    }
    if (op == "window.start_dragging") return std::string("null");
    if (op == "window.close") {
      closed_ = true;
      return std::string("null");
    }
    return fail(std::string(op) + " is not supported by this shell");
  }

  HeadlessOptions options_;
  Origin origin_;
  detail::Size size_;
  bool minimized_ = false, maximized_ = false, closed_ = false;
  std::shared_ptr<LineWriter> writer_;
  detail::Bridge bridge_;
};

}  // namespace

Result<ShellPtr> make_headless_shell(ShellConfig config, HeadlessOptions options) {
  return ShellPtr(std::make_shared<HeadlessShell>(std::move(config), options));
}

}  // namespace kolvane::shell
