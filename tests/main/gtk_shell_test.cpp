// The GTK backend under Xvfb with a compositing manager (and, when KOLVANE_TEST_WM names one,
// a window manager): test pages served over our scheme drive the real WebKitGTK bridge (calls,
// events, refusals), fit the window's size, and try to leave the page; the window is checked
// through GDK, pressed on and dropped on through the X server, and photographed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/handle.hpp"
#include "shell/bridge.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

using json = nlohmann::json;

std::optional<std::string> test_page_asset(std::string_view path) {
  for (std::string_view known :
       {"/index.html", "/page.js", "/page.css", "/puppet.html", "/puppet.js"}) {
    if (path != known) continue;
    std::ifstream file(std::string(KOLVANE_TEST_PAGE_DIR) + std::string(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  return std::nullopt;
}

// A process the tests started, ended by its own id when its owner goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  enum class Output { Shared, Captured, Discarded };
  // Captured output is kept for output(); Discarded drops standard error too (a compositing
  // manager reports every window that went away before it looked).
  static ChildProcess start(std::vector<std::string> args, Output output = Output::Shared) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildProcess child;
    GError* error = nullptr;
    int flags = G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH;
    if (output == Output::Discarded)
      flags |= G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(flags),
                                  nullptr, nullptr, &child.pid_, nullptr,
                                  output == Output::Captured ? &child.out_fd_ : nullptr, nullptr,
                                  &error)) {
      ADD_FAILURE() << "cannot start " << args[0] << ": " << error->message;
      g_error_free(error);
    }
    if (child.out_fd_ >= 0) fcntl(child.out_fd_, F_SETFL, O_NONBLOCK);
    return child;
  }
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)),
        out_fd_(std::exchange(other.out_fd_, -1)),
        output_(std::move(other.output_)),
        output_ended_(other.output_ended_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    stop();
    pid_ = std::exchange(other.pid_, 0);
    out_fd_ = std::exchange(other.out_fd_, -1);
    output_ = std::move(other.output_);
    output_ended_ = other.output_ended_;
    return *this;
  }
  ~ChildProcess() { stop(); }

  // What it wrote so far; reads what is waiting in the pipe without blocking.
  const std::string& output() {
    char buffer[512];
    ssize_t got = 0;
    while (out_fd_ >= 0 && (got = read(out_fd_, buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    if (got == 0) output_ended_ = true;
    return output_;
  }
  bool output_ended() const { return output_ended_; }

 private:
  void stop() {
    if (out_fd_ >= 0) close(std::exchange(out_fd_, -1));
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // an exited child stays a zombie until reaped: the id is still its own
    waitpid(std::exchange(pid_, 0), nullptr, 0);
  }
  GPid pid_ = 0;
  int out_fd_ = -1;
  std::string output_;
  bool output_ended_ = false;
};

// Runs the main loop until `ready` holds; false when `limit_seconds` passed first (a guard
// against a helper that never comes up, not a measure of speed).
bool iterate_until(const std::function<bool()>& ready, int limit_seconds = 60) {
  gint64 give_up = g_get_monotonic_time() + gint64{limit_seconds} * G_USEC_PER_SEC;
  while (!ready()) {
    if (g_get_monotonic_time() > give_up) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
  return true;
}

const char* window_manager() {
  const char* name = std::getenv("KOLVANE_TEST_WM");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

// Screenshots of each run, in a folder of their own per desktop.
std::filesystem::path artefacts() {
  return std::filesystem::path(KOLVANE_TEST_ARTEFACTS_DIR) /
         (window_manager() ? "window-manager" : "no-window-manager");
}

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;
using BytesPtr = Handle<GBytes, g_bytes_unref>;

// The desktop as users have it: windows composited (our window is transparent), and a window
// manager with a panel that takes part of the screen when KOLVANE_TEST_WM names one.
class Desktop final : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_STRNE(KOLVANE_XCOMPMGR, "")
        << "xcompmgr is missing: scripts/install-deps.sh installs it";
    compositor_ = ChildProcess::start({KOLVANE_XCOMPMGR}, ChildProcess::Output::Discarded);
    ASSERT_TRUE(iterate_until([&] { return gdk_screen_is_composited(screen); }))
        << "the compositing manager did not take the screen";
    if (const char* manager = window_manager()) {
      const char* config = std::getenv("KOLVANE_TEST_WM_CONFIG");
      window_manager_ = ChildProcess::start({manager, "-f", config ? config : ""});
      // It tells the work area on the root window once it runs.
      GdkAtom work_area = gdk_atom_intern_static_string("_NET_WORKAREA");
      ASSERT_TRUE(iterate_until([&] {
        guchar* data = nullptr;
        bool told = gdk_property_get(gdk_screen_get_root_window(screen), work_area, GDK_NONE, 0, 4,
                                     FALSE, nullptr, nullptr, nullptr, &data);
        g_free(data);
        return told;
      })) << manager
          << " did not take the screen";
    }
    std::filesystem::remove_all(artefacts());
    std::filesystem::create_directories(artefacts());
  }
  void TearDown() override {
    window_manager_ = {};
    compositor_ = {};
  }

 private:
  ChildProcess compositor_, window_manager_;
};
[[maybe_unused]] testing::Environment* const desktop =
    testing::AddGlobalTestEnvironment(new Desktop);

struct WindowFacts {
  bool decorated = true;
  std::string title;
  int width = 0, height = 0, x = -1, y = -1;
  int screen_width = 0, screen_height = 0;
  int visual_depth = 0;
  int icon_width = 0;
};

WindowFacts window_facts() {
  WindowFacts facts;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    facts.decorated = gtk_window_get_decorated(window);
    facts.title = gtk_window_get_title(window);
    gtk_window_get_size(window, &facts.width, &facts.height);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &facts.x, &facts.y);
    facts.visual_depth = gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(window)));
    if (GdkPixbuf* icon = gtk_window_get_icon(window))
      facts.icon_width = gdk_pixbuf_get_width(icon);
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    facts.screen_width = area.width;
    facts.screen_height = area.height;
  }
  g_list_free(toplevels);
  return facts;
}

// Presses on the test page's drag region through the X server, then closes the window once
// the shell has been asked for the double press's toggle.
struct PointerScript {
  int x = 0, y = 0;  // the window's origin
  int step = 0;
  std::vector<std::string>* drag_ops = nullptr;
  int moved_x = 0, moved_y = 0;  // the origin after a press, move and release
};

void window_origin(int* x, int* y) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(item->data)), x, y);
  }
  g_list_free(toplevels);
}

void xdotool(const std::string& arguments) {
  std::string command = "xdotool " + arguments;
  g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
}

std::string at(const PointerScript& script, int x, int y) {
  return "mousemove " + std::to_string(script.x + x) + " " + std::to_string(script.y + y);
}

void close_windows();

gboolean pointer_step(gpointer data) {
  auto& script = *static_cast<PointerScript*>(data);
  switch (script.step) {
    case 0:
      // A press on a child of the marked element (#grip), then one on the element itself.
      xdotool(at(script, 30, 20) + " click 1");
      xdotool(at(script, 300, 20) + " click 1");
      script.step = 1;
      return G_SOURCE_CONTINUE;
    case 1:
      if (script.drag_ops->empty()) return G_SOURCE_CONTINUE;
      xdotool(at(script, 600, 20) + " click --repeat 2 --delay 60 1");
      script.step = 2;
      return G_SOURCE_CONTINUE;
    case 2:
      if (script.drag_ops->empty() ||
          script.drag_ops->back() != "window.internal_toggle_maximize") {
        return G_SOURCE_CONTINUE;
      }
      // Held down until the shell was asked, so the move begins with the button still down.
      xdotool(at(script, 300, 20) + " mousedown 1");
      script.step = 3;
      return G_SOURCE_CONTINUE;
    case 3:
      if (script.drag_ops->size() < 4) return G_SOURCE_CONTINUE;
      for (int i = 0; i < 4; ++i) xdotool("mousemove_relative 10 5");
      xdotool("mouseup 1");
      script.step = 4;
      return G_SOURCE_CONTINUE;
    default:
      window_origin(&script.moved_x, &script.moved_y);
      // Until the whole move has arrived; the guard ends a window that never gets there.
      if (script.moved_x != script.x + 40 || script.moved_y != script.y + 20) {
        return G_SOURCE_CONTINUE;
      }
      close_windows();
      return G_SOURCE_REMOVE;
  }
}

void close_windows() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    gtk_window_close(GTK_WINDOW(item->data));
  }
  g_list_free(toplevels);
}

TEST(GtkShell, TestPageDrivesTheBridge) {
  static const std::array<std::uint8_t, 32 * 32 * 4> icon{};
  std::weak_ptr<Shell> shell_slot;
  std::vector<std::thread> workers;
  json report;
  WindowFacts facts;
  std::vector<std::string> drag_ops;
  PointerScript pointer;
  pointer.drag_ops = &drag_ops;

  ShellConfig config;
  config.asset = test_page_asset;
  config.is_builtin = [](std::string_view op) {
    return op.starts_with("window.") || op.starts_with("event.");
  };
  config.allows = [&drag_ops](std::string_view op, const Origin& origin) {
    if (op == "window.start_dragging" || op == "window.internal_toggle_maximize") {
      drag_ops.emplace_back(op);
    }
    return origin.local && origin.window_label == "main" && op != "window.set_title";
  };
  config.icon_rgba = icon;
  config.handler = [&](Call call) -> bool {
    if (call.cmd == "is_unbranded") {
      call.resolver.resolve("false");
    } else if (call.cmd == "emit_three") {
      // From a worker, as the install task does: events first, then the answer.
      workers.emplace_back([&shell_slot, resolver = call.resolver]() mutable {
        auto shell = shell_slot.lock();
        for (int i = 0; i < 3; ++i)
          (void)shell->emit("install-progress", json{{"index", i}}.dump());
        resolver.resolve("null");
      });
    } else if (call.cmd == "report") {
      report = call.args;
      facts = window_facts();
      call.resolver.resolve("null");
      pointer.x = facts.x;
      pointer.y = facts.y;
      g_timeout_add(50, pointer_step, &pointer);
    } else {
      return false;
    }
    return true;
  };

  auto shell = make_gtk_shell(config);
  ASSERT_TRUE(shell) << shell.error();
  shell_slot = *shell;
  // A guard against a page that never reports, not a measure of speed.
  guint guard = g_timeout_add_seconds(
      120,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the test page or the pointer script did not finish";
        close_windows();
        return G_SOURCE_CONTINUE;  // removed once the loop has ended
      },
      nullptr);
  EXPECT_EQ((*shell)->run(), 0);
  g_source_remove(guard);
  for (auto& worker : workers) worker.join();

  SCOPED_TRACE(report.dump());
  EXPECT_EQ(report["ipcWritable"], false);
  EXPECT_EQ(report["unbranded"], (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(report["early"], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(report["listen"], (json{{"ok", true}, {"value", nullptr}}));
  // Only the events sent after listening, each once, in order.
  EXPECT_EQ(report["events"], json::array({0, 1, 2}));
  EXPECT_EQ(report["refused"]["ok"], false);
  EXPECT_TRUE(
      report["refused"]["error"].get<std::string>().starts_with("window.set_title not allowed"));
  EXPECT_EQ(report["unknown"], (json{{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(report["inner"]["value"], (json{{"width", 880}, {"height", 500}}));
  EXPECT_EQ(report["scale"]["value"], 1);
  EXPECT_EQ(
      report["monitor"]["value"],
      (json{{"width", facts.screen_width}, {"height", facts.screen_height}, {"scale_factor", 1}}));
  EXPECT_EQ(report["barColour"], "rgb(10, 20, 30)");  // the style sheet came as text/css
  EXPECT_EQ(report["missing"], 404);

  EXPECT_FALSE(facts.decorated);
  EXPECT_EQ(facts.title, "Kolvane");
  EXPECT_EQ(facts.width, 880);
  EXPECT_EQ(facts.height, 500);
  EXPECT_EQ(facts.x, (facts.screen_width - 880) / 2);
  EXPECT_EQ(facts.y, (facts.screen_height - 500) / 2);
  EXPECT_EQ(facts.visual_depth, 32);  // transparent: an RGBA visual
  EXPECT_EQ(facts.icon_width, 32);

  // A press on a child of the drag region does nothing; the double press asks for the toggle
  // after its first press started a drag.
  EXPECT_EQ(drag_ops,
            (std::vector<std::string>{"window.start_dragging", "window.start_dragging",
                                      "window.internal_toggle_maximize", "window.start_dragging"}));
  // The press, move and release moved the window with the pointer.
  EXPECT_EQ(pointer.moved_x - facts.x, 40);
  EXPECT_EQ(pointer.moved_y - facts.y, 20);
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// The shell's one window, among whatever else GTK keeps.
GtkWindow* shell_window() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    if (title != nullptr && std::string_view(title) == "Kolvane" &&
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// The titles of the windows on show, pop-ups and drag icons aside.
std::vector<std::string> windows_on_show() {
  std::vector<std::string> titles;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) ||
        gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
      continue;
    }
    const char* title = gtk_window_get_title(window);
    titles.emplace_back(title ? title : "");
  }
  g_list_free(toplevels);
  return titles;
}

// Where the X server has the window now, not where GTK last asked for it.
Rect window_rect() {
  Rect rect;
  GtkWindow* window = shell_window();
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (surface == nullptr) return rect;
  gdk_window_get_origin(surface, &rect.x, &rect.y);
  int x = 0, y = 0;
  gdk_window_get_geometry(surface, &x, &y, &rect.width, &rect.height);
  return rect;
}

bool pointer_over_window() {
  int x = 0, y = 0;
  gdk_device_get_position(
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())), nullptr, &x,
      &y);
  Rect window = window_rect();
  return x >= window.x && x < window.x + window.width && y >= window.y &&
         y < window.y + window.height;
}

Rect work_area() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shell_window()));
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), surface),
                           &area);
  return {area.x, area.y, area.width, area.height};
}

// The background of puppet.html's frame, "rgb(20, 24, 38)".
constexpr std::array<int, 3> kPageColour{20, 24, 38};
// A guard against a page that never paints, not a measure of speed: 20 ms apart, and more.
constexpr int kMostLooks = 250;

std::array<int, 3> colour_at(GdkPixbuf* shot, int x, int y) {
  if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(shot) || y >= gdk_pixbuf_get_height(shot)) {
    return {-1, -1, -1};
  }
  const guint8* pixel = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                        x * gdk_pixbuf_get_n_channels(shot);
  return {pixel[0], pixel[1], pixel[2]};
}

using Continue = std::function<void()>;
using Act = std::function<void(json action)>;

// One step: native work that ends by handing the page its action, then a look at the outcome
// that the page reports. Either half may finish later, from the main loop.
struct Step {
  std::string name;
  bool loads_page = false;  // the page loads anew, as asked
  std::function<void(Act)> before = [](Act act) { act({{"act", "where"}}); };
  std::function<void(const json& outcome, Continue)> after = [](const json&, Continue go) { go(); };
};

// A window of the shell showing puppet.html, a page that asks for its steps one at a time and
// reports each outcome with its next request: the test's own work runs between the page's.
class PuppetRun {
 public:
  PuppetRun() = default;
  PuppetRun(const PuppetRun&) = delete;
  ~PuppetRun() { *alive_ = false; }

  std::vector<Step> steps;
  // Each load event of the view, with the address it showed then.
  std::vector<std::pair<WebKitLoadEvent, std::string>> loads;
  std::vector<ChildProcess> children;  // ended with the run
  // The page's other commands; false for a name it does not know.
  std::function<bool(Call&)> commands = [](Call&) { return false; };
  int new_windows_asked = 0;  // times the view asked for a new window ("create")

  // Runs the steps in a window of the shell showing puppet.html, until the last is done.
  void run() {
    ShellConfig config;
    config.window.url = "puppet.html";
    config.asset = test_page_asset;
    config.is_builtin = [](std::string_view op) { return op.starts_with("window."); };
    config.allows = [](std::string_view, const Origin& origin) { return origin.local; };
    config.handler = [this](Call call) {
      if (call.cmd != "next_step") return commands(call);
      Resolver resolver = call.resolver;
      if (current_ < 0) {
        next(resolver);
      } else {
        SCOPED_TRACE(steps[current_].name);
        steps[current_].after(call.args.value("outcome", json()),
                              [this, resolver] { next(resolver); });
      }
      return true;
    };
    auto shell = make_gtk_shell(config);
    ASSERT_TRUE(shell) << shell.error();
    watch_the_view();
    // A guard against a step that never finishes, not a measure of speed.
    guint guard = g_timeout_add_seconds(
        120,
        [](gpointer data) -> gboolean {
          ADD_FAILURE() << "stuck in step " << static_cast<PuppetRun*>(data)->step_name();
          close_windows();
          return G_SOURCE_CONTINUE;  // removed once the loop has ended
        },
        this);
    EXPECT_EQ((*shell)->run(), 0);
    g_source_remove(guard);
    EXPECT_EQ(current_, static_cast<int>(steps.size())) << "the run ended in " << step_name();
  }

  // Calls `then` once `ready` holds, polled from the main loop.
  void when(std::function<bool()> ready, Continue then) {
    struct Poll {
      std::function<bool()> ready;
      Continue then;
      std::shared_ptr<bool> alive;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          auto& poll = *static_cast<Poll*>(data);
          if (!*poll.alive) return G_SOURCE_REMOVE;
          if (!poll.ready()) return G_SOURCE_CONTINUE;
          poll.then();
          return G_SOURCE_REMOVE;
        },
        new Poll{std::move(ready), std::move(then), alive_},
        [](gpointer data) { delete static_cast<Poll*>(data); });
  }

  // Calls `then` with the window's place once it is `wanted` and has stayed there for a few
  // polls: X tells no one when a window is done moving.
  void when_window(std::function<bool(const Rect&)> wanted, std::function<void(Rect)> then) {
    auto seen = std::make_shared<std::pair<Rect, int>>();
    when(
        [seen, wanted = std::move(wanted)] {
          Rect now = window_rect();
          seen->second = now == seen->first ? seen->second + 1 : 0;
          seen->first = now;
          return seen->second >= 3 && wanted(now);
        },
        [seen, then = std::move(then)] { then(seen->first); });
  }

  // Saves the screen as it shows, compositing included, once it shows the test page in the
  // window and has stopped changing (the page paints a while after the window moved or changed
  // size); then `then`.
  void photograph(const std::string& name, Continue then) {
    struct Look {
      GObjectPtr<GdkPixbuf> shot;
      bool page_shows = false;
      int count = 0;
    };
    auto look = std::make_shared<Look>();
    when(
        [look] {
          GdkWindow* root = gdk_get_default_root_window();
          GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_window(
              root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
          if (!shot) return ++look->count >= kMostLooks;
          bool same = look->shot &&
                      g_bytes_equal(BytesPtr(gdk_pixbuf_read_pixel_bytes(shot.get())).get(),
                                    BytesPtr(gdk_pixbuf_read_pixel_bytes(look->shot.get())).get());
          Rect window = window_rect();
          look->page_shows = colour_at(shot.get(), window.x + window.width / 2,
                                       window.y + window.height / 2) == kPageColour;
          look->shot = std::move(shot);
          return (same && look->page_shows) || ++look->count >= kMostLooks;
        },
        [look, path = (artefacts() / name).string(), then = std::move(then)] {
          EXPECT_TRUE(look->page_shows) << "the window does not show the page: see " << path;
          GError* error = nullptr;
          if (!look->shot ||
              !gdk_pixbuf_save(look->shot.get(), path.c_str(), "png", &error, nullptr)) {
            ADD_FAILURE() << "no screenshot " << path << ": "
                          << (error ? error->message : "the screen could not be read");
            if (error) g_error_free(error);
          }
          then();
        });
  }

  std::string step_name() const {
    return current_ >= 0 && current_ < static_cast<int>(steps.size()) ? steps[current_].name
                                                                      : "none";
  }

 private:
  void next(Resolver resolver) {
    if (++current_ >= static_cast<int>(steps.size())) {
      resolver.resolve("null");
      g_idle_add(
          [](gpointer) -> gboolean {
            close_windows();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return;
    }
    Step& step = steps[current_];
    step.before([name = step.name, resolver](json action) mutable {
      action["name"] = name;
      resolver.resolve(action.dump());
    });
  }

  // Every load of the view is the first one or one a step asked for: a navigation that got
  // through shows as a load that starts (and, off our page, fails or commits) when no step
  // asked for one, and ends the run at once.
  void watch_the_view() {
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shell_window())));
    // Asked only when a new window got past the shell; this handler makes none.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer data) {
                       ++static_cast<PuppetRun*>(data)->new_windows_asked;
                       return static_cast<GtkWidget*>(nullptr);
                     }),
                     this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       auto* self = static_cast<PuppetRun*>(data);
                       const char* uri = webkit_web_view_get_uri(view);
                       self->loads.emplace_back(event, uri ? uri : "");
                       bool asked = self->current_ < 0 || self->steps[self->current_].loads_page;
                       if (event == WEBKIT_LOAD_STARTED && !asked) {
                         self->left_the_page("a load started");
                       } else if (!self->loads.back().second.starts_with("kolvane://localhost/")) {
                         self->left_the_page("the view went to " + self->loads.back().second);
                       }
                     }),
                     this);
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer data) {
          static_cast<PuppetRun*>(data)->left_the_page(std::string("a load of ") + uri + " failed");
          return FALSE;
        }),
        this);
  }

  void left_the_page(const std::string& what) {
    ADD_FAILURE() << what << " in step " << step_name();
    close_windows();
  }

  int current_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Where the window lands after a size change, inside the monitor's work area.
enum class Lands { AboutItsCentre, FlushLeft, FlushRight, AcrossTheArea };

struct FitCase {
  const char* name;
  // Before the change the user put the window, 880 px wide, this far from the work area's left
  // (positive) or right (negative) edge; 0 leaves it where the last case left it.
  int placed_from_edge;
  int width;           // asked for, logical pixels
  bool of_area_width;  // `width` is added to the work area's width
  Lands lands;
};

const FitCase kFitCases[] = {
    {"opened centred at 880 px, fitted to 988 px", 0, 988, false, Lands::AboutItsCentre},
    {"narrowed to 720 px", 0, 720, false, Lands::AboutItsCentre},
    {"widened to near the work area's width", 0, -40, true, Lands::AboutItsCentre},
    {"near that width from near the right edge", -10, -40, true, Lands::FlushRight},
    {"near that width from near the left edge", 10, -40, true, Lands::FlushLeft},
    {"wider than the work area", 0, 100, true, Lands::AcrossTheArea},
    {"back to 880 px from across the area", 0, 880, false, Lands::AboutItsCentre},
};

int asked_width(const FitCase& fit, const Rect& area) {
  return fit.of_area_width ? area.width + fit.width : fit.width;
}

void expect_landed(const FitCase& fit, const Rect& area, const Rect& before, const Rect& after) {
  SCOPED_TRACE(::testing::Message()
               << fit.name << ": " << before << " -> " << after << " in the work area " << area);
  // Twice the centre, so that half pixels compare exactly.
  int centre_before = 2 * before.x + before.width;
  int centre_after = 2 * after.x + after.width;
  switch (fit.lands) {
    case Lands::AboutItsCentre:
      EXPECT_EQ(after.width, asked_width(fit, area));
      EXPECT_LE(std::abs(centre_after - centre_before), 1);
      break;
    case Lands::FlushLeft:
      EXPECT_EQ(after.width, asked_width(fit, area));
      EXPECT_EQ(after.x, area.x);
      break;
    case Lands::FlushRight:
      EXPECT_EQ(after.width, asked_width(fit, area));
      EXPECT_EQ(after.x + after.width, area.x + area.width);
      break;
    case Lands::AcrossTheArea:
      EXPECT_EQ(after.width, area.width);
      EXPECT_EQ(after.x, area.x);
      break;
  }
  EXPECT_GE(after.x, area.x);
  EXPECT_LE(after.x + after.width, area.x + area.width);
  // A width change leaves the height and the vertical place alone.
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(after.y, before.y);
}

TEST(GtkWindow, SetSizeKeepsTheCentreInsideTheWorkArea) {
  PuppetRun run;
  Rect area;
  run.steps.push_back({.name = "start", .after = [&](const json& outcome, Continue go) {
                         EXPECT_EQ(outcome["value"]["href"], "kolvane://localhost/puppet.html");
                         area = work_area();
                         // With the window manager's panel, the work area is not the screen.
                         if (window_manager()) {
                           EXPECT_GT(area.x, 0);
                         }
                         go();
                       }});
  int index = 0;
  for (const FitCase& fit : kFitCases) {
    auto before = std::make_shared<Rect>();
    Step step{.name = fit.name};
    // Places the window as the user left it, then has the page ask for the new size.
    step.before = [&run, &area, &fit, before](Act act) {
      auto ask = [&area, &fit, before, act](Rect now) {
        *before = now;
        act({{"act", "invoke"},
             {"cmd", "window.set_size"},
             {"args", {{"width", asked_width(fit, area)}, {"height", now.height}}}});
      };
      if (fit.placed_from_edge == 0) {
        run.when_window([](const Rect&) { return true; }, ask);
        return;
      }
      Rect now = window_rect();
      int x = fit.placed_from_edge > 0 ? area.x + fit.placed_from_edge
                                       : area.x + area.width + fit.placed_from_edge - 880;
      gtk_window_move(shell_window(), x, now.y);
      gtk_window_resize(shell_window(), 880, now.height);
      run.when_window([x](const Rect& rect) { return rect.x == x && rect.width == 880; }, ask);
    };
    step.after = [&run, &area, &fit, before, index](const json& outcome, Continue go) {
      EXPECT_EQ(outcome, (json{{"ok", true}, {"value", nullptr}}));
      run.when_window([before](const Rect& now) { return now.width != before->width; },
                      [&run, &area, &fit, before, index, go](Rect after) {
                        expect_landed(fit, area, *before, after);
                        run.photograph("fit-" + std::to_string(index) + ".png", go);
                      });
    };
    run.steps.push_back(std::move(step));
    ++index;
  }
  run.run();
}

// Another program's drag: starts kolvane-drag-source offering `uri`, holds the button down on
// it, moves to the middle of our window and lets go; `then` gets what the source said.
void drag_from_elsewhere(PuppetRun& run, const std::string& uri,
                         std::function<void(std::string)> then) {
  run.children.push_back(
      ChildProcess::start({KOLVANE_DRAG_SOURCE, uri}, ChildProcess::Output::Captured));
  std::size_t source = run.children.size() - 1;
  auto pointer_started = std::make_shared<bool>(false);
  run.when(
      [&run, source, pointer_started] {
        std::string said = run.children[source].output();
        if (!*pointer_started && said.starts_with("ready ")) {
          int x = 0, y = 0, width = 0, height = 0;
          std::sscanf(said.c_str(), "ready %d %d %d %d", &x, &y, &width, &height);
          Rect target = window_rect();
          int from_x = x + width / 2, from_y = y + height / 2;
          int to_x = target.x + target.width / 2, to_y = target.y + target.height / 2;
          auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
          // The pauses let the two programs trade the drag's messages, as a hand would.
          std::string script = "mousemove " + at(from_x, from_y) + " mousedown 1 sleep 0.2" +
                               " mousemove " + at(from_x + 30, from_y + 30) + " sleep 0.2" +
                               " mousemove " + at(to_x - 60, to_y) + " sleep 0.2" + " mousemove " +
                               at(to_x, to_y) + " sleep 0.4 mouseup 1";
          std::vector<std::string> args{"xdotool"};
          std::istringstream words(script);
          for (std::string word; words >> word;) args.push_back(word);
          run.children.push_back(ChildProcess::start(args));
          *pointer_started = true;
        }
        return said.find("\nend\n") != std::string::npos || run.children[source].output_ended();
      },
      [&run, source, then = std::move(then)] { then(run.children[source].output()); });
}

struct LeaveAttempt {
  const char* name;
  json action;  // for puppet.js
};

// Every way the page might leave itself; none may get anywhere. The web addresses are on this
// machine, so a fault sends nothing out.
const LeaveAttempt kLeaveAttempts[] = {
    {"a link to the web", {{"act", "link"}, {"url", "https://127.0.0.1:4/link"}}},
    {"an address set by script", {{"act", "assign"}, {"url", "https://127.0.0.1:4/assigned"}}},
    {"another host of our scheme", {{"act", "assign"}, {"url", "kolvane://elsewhere/index.html"}}},
    {"a file address", {{"act", "assign"}, {"url", "file:///etc/hostname"}}},
    {"a link to a new window", {{"act", "linkBlank"}, {"url", "https://127.0.0.1:4/blank"}}},
    {"window.open to the web", {{"act", "open"}, {"url", "https://127.0.0.1:4/opened"}}},
    {"window.open of our own page", {{"act", "open"}, {"url", "kolvane://localhost/puppet.html"}}},
};

TEST(GtkWindow, PageStaysThroughDropsAndNavigations) {
  PuppetRun run;
  const std::string home = "kolvane://localhost/puppet.html";
  std::string document;  // the first document's id
  auto same_page = [&](const json& outcome, Continue go) {
    EXPECT_EQ(outcome["value"]["href"], home);
    EXPECT_EQ(outcome["value"]["documentId"], document) << "the page was loaded anew";
    EXPECT_EQ(windows_on_show(), std::vector<std::string>{"Kolvane"});
    go();
  };
  run.steps.push_back({.name = "start", .after = [&](const json& outcome, Continue go) {
                         EXPECT_EQ(outcome["value"]["href"], home);
                         document = outcome["value"].value("documentId", "");
                         go();
                       }});

  for (const LeaveAttempt& attempt : kLeaveAttempts) {
    run.steps.push_back({.name = attempt.name,
                         .before = [&attempt](Act act) { act(attempt.action); },
                         .after =
                             [&attempt](const json& outcome, Continue go) {
                               EXPECT_EQ(outcome["ok"], true) << outcome.dump();
                               // window.open answers null when no window was made.
                               if (attempt.action["act"] == "open") {
                                 EXPECT_EQ(outcome["value"]["opened"], false);
                               }
                               go();
                             }});
    run.steps.push_back(
        {.name = std::string("still here after ") + attempt.name, .after = same_page});
  }

  char* folder = g_dir_make_tmp("kolvane-drop-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  std::filesystem::path dropped = std::filesystem::path(folder) / "dropped.txt";
  g_free(folder);
  std::ofstream(dropped) << "A file's text that must not replace the page.\n";
  struct Drop {
    std::string name, uri, screenshot;
  };
  const Drop drops[] = {
      {"a dropped file", "file://" + dropped.string(), "drop-file.png"},
      {"a dropped link", "https://127.0.0.1:4/dropped", "drop-link.png"},
  };
  for (const Drop& drop : drops) {
    run.steps.push_back(
        {.name = drop.name,
         .before =
             [&run, &drop](Act act) {
               drag_from_elsewhere(run, drop.uri, [&run, &drop, act](const std::string& said) {
                 // The drag began, and ended refused over the window: the window takes
                 // no drop, so the view never sees one.
                 EXPECT_NE(said.find("begin\n"), std::string::npos) << said;
                 EXPECT_NE(said.find("failed "), std::string::npos) << said;
                 EXPECT_NE(said.find("end\n"), std::string::npos) << said;
                 EXPECT_TRUE(pointer_over_window());
                 run.photograph(drop.screenshot, [act] { act({{"act", "where"}}); });
               });
             },
         .after = same_page});
  }

  // Our own page may still load anew, as the page's "Retry" does.
  run.steps.push_back({.name = "reload", .loads_page = true, .before = [](Act act) {
                         act({{"act", "reload"}});
                       }});
  run.steps.push_back({.name = "after the reload", .after = [&](const json& outcome, Continue go) {
                         EXPECT_EQ(outcome["value"]["href"], home);
                         EXPECT_NE(outcome["value"]["documentId"], document);
                         run.photograph("page-after-reload.png", go);
                       }});
  run.run();
  std::filesystem::remove_all(dropped.parent_path());

  std::vector<std::string> started;
  for (const auto& [event, uri] : run.loads) {
    if (event == WEBKIT_LOAD_STARTED) started.push_back(uri);
  }
  EXPECT_EQ(started, (std::vector<std::string>{home, home})) << "the first load and the reload";
  EXPECT_EQ(run.new_windows_asked, 0);
}

// A call still running when the page loads anew answers into the void: the new page, whose ids
// start again, never takes it for the answer to its own call of the same id.
TEST(GtkWindow, AnswersForAReplacedPageAreDropped) {
  PuppetRun run;
  std::vector<Resolver> held;  // the install of each page, held until the test answers it
  run.commands = [&held](Call& call) {
    if (call.cmd != "install_and_launch") return false;
    held.push_back(call.resolver);
    return true;
  };
  const json install = {{"act", "start"},
                        {"id", 1000},
                        {"cmd", "install_and_launch"},
                        {"args", {{"productId", "aurora"}, {"file", "1.0.exe"}}}};
  run.steps.push_back({.name = "install held", .before = [&install](Act act) { act(install); }});
  run.steps.push_back({.name = "reload", .loads_page = true, .before = [](Act act) {
                         act({{"act", "reload"}});
                       }});
  run.steps.push_back({.name = "the same call from the new page",
                       .before = [&install](Act act) { act(install); },
                       .after =
                           [&held](const json&, Continue go) {
                             EXPECT_EQ(held.size(), 2u);
                             go();
                           }});
  // Answers the held install of one page, then has the new page tell how its own call stands.
  auto answer = [&held](const char* name, std::size_t page, json action, json expected) {
    return Step{
        .name = name,
        .before =
            [&held, page, action](Act act) {
              held.at(page).resolve(json("installed for page " + std::to_string(page)).dump());
              act(action);
            },
        .after =
            [expected](const json& outcome, Continue go) {
              EXPECT_EQ(outcome["value"], expected);
              go();
            }};
  };
  run.steps.push_back(
      answer("the old page's answer", 0, {{"act", "peek"}, {"id", 1000}}, "pending"));
  run.steps.push_back(answer("the new page's answer", 1, {{"act", "finish"}, {"id", 1000}},
                             {{"ok", true}, {"value", "installed for page 1"}}));
  run.run();
}

// A GTK menu on show: the browser's context menu is one.
bool menu_on_show() {
  bool found = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && child != nullptr && GTK_IS_MENU(child)) {
      found = true;
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST(GtkWindow, RightClickShowsNoBrowserMenu) {
  PuppetRun run;
  // Counts the view's requests for its menu, whatever handler answers them.
  static int asked = 0;
  guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        ++asked;
        return TRUE;
      },
      nullptr, nullptr);
  run.steps.push_back({.name = "start"});
  run.steps.push_back({.name = "right-click",
                       .before =
                           [&run](Act act) {
                             Rect window = window_rect();
                             xdotool("mousemove " + std::to_string(window.x + window.width / 2) +
                                     " " + std::to_string(window.y + window.height / 2) +
                                     " click 3");
                             // Once the view asked for its menu, a menu would be on show.
                             run.when([] { return asked > 0; },
                                      [act] {
                                        EXPECT_FALSE(menu_on_show());
                                        // A menu holds the pointer: let go, so the run goes on.
                                        if (menu_on_show()) xdotool("key Escape");
                                        act({{"act", "where"}});
                                      });
                           },
                       .after =
                           [](const json& outcome, Continue go) {
                             EXPECT_EQ(outcome["value"]["href"], "kolvane://localhost/puppet.html");
                             EXPECT_FALSE(menu_on_show());
                             go();
                           }});
  run.run();
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(asked, 1);
}

// Needs a window manager: without one nothing iconifies a window.
TEST(GtkWindow, MinimizeFromThePageIconifiesTheWindow) {
  if (!window_manager()) GTEST_SKIP() << "no window manager to iconify the window";
  PuppetRun run;
  run.steps.push_back({.name = "start"});
  run.steps.push_back(
      {.name = "minimize",
       .before =
           [](Act act) {
             act({{"act", "invoke"}, {"cmd", "window.minimize"}});
           },
       .after =
           [&run](const json& outcome, Continue go) {
             EXPECT_EQ(outcome, (json{{"ok", true}, {"value", nullptr}}));
             // The run's guard fails the test if the window never goes.
             run.when(
                 [] {
                   GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shell_window()));
                   return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
                 },
                 go);
           }});
  run.run();
}

// The text scale of this run (GDK_DPI_SCALE); the page's pixels are that many of GTK's.
double text_scale_of_run() {
  const char* scale = std::getenv("GDK_DPI_SCALE");
  return scale != nullptr && *scale != '\0' ? std::atof(scale) : 1.0;
}

// Run at text scales 1 and 1.5: the page reads its size in the pixels it is drawn in, and a
// size it asks for is one it gets, so the fit shows the same picture, only larger.
TEST(GtkWindow, SizesAreThePagesPixelsAtAnyTextScale) {
  const double scale = text_scale_of_run();
  SCOPED_TRACE(::testing::Message() << "text scale " << scale);
  PuppetRun run;
  auto expect_page = [&scale](const json& outcome, int width, int height) {
    const json& seen = outcome["value"];
    SCOPED_TRACE(seen.dump());
    EXPECT_EQ(seen["css"], (json{{"width", width}, {"height", height}}));
    EXPECT_DOUBLE_EQ(seen["scale"].get<double>(), scale);
    EXPECT_EQ(std::lround(seen["inner"]["width"].get<double>() / scale), width);
    EXPECT_EQ(std::lround(seen["inner"]["height"].get<double>() / scale), height);
    EXPECT_DOUBLE_EQ(seen["monitor"]["scale_factor"].get<double>(), scale);
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    EXPECT_EQ(seen["monitor"]["width"], area.width);
    EXPECT_EQ(seen["scrolls"], false);
    Rect window = window_rect();
    EXPECT_EQ(window.width, std::lround(width * scale));
    EXPECT_EQ(window.height, std::lround(height * scale));
  };
  run.steps.push_back({.name = "start"});
  run.steps.push_back({.name = "opened",
                       .before =
                           [](Act act) {
                             act({{"act", "measure"}});
                           },
                       .after =
                           [&expect_page](const json& outcome, Continue go) {
                             expect_page(outcome, 880, 500);
                             go();
                           }});
  run.steps.push_back(
      {.name = "fitted to 988 px",
       .before =
           [](Act act) {
             act({{"act", "invoke"},
                  {"cmd", "window.set_size"},
                  {"args", {{"width", 988}, {"height", 500}}}});
           },
       .after =
           [&run, &scale](const json& outcome, Continue go) {
             EXPECT_EQ(outcome, (json{{"ok", true}, {"value", nullptr}}));
             run.when_window(
                 [&scale](const Rect& now) { return now.width == std::lround(988 * scale); },
                 [go](Rect) { go(); });
           }});
  run.steps.push_back({.name = "after the fit",
                       .before =
                           [](Act act) {
                             act({{"act", "measure"}});
                           },
                       .after =
                           [&expect_page, &run](const json& outcome, Continue go) {
                             expect_page(outcome, 988, 500);
                             run.photograph("text-scale-fit.png", go);
                           }});
  run.run();
}

// What `expression` gives, as text, in the view's page once its load has finished; nothing when
// the page did not load or answer.
std::optional<std::string> page_text(WebKitWebView* view, const char* expression) {
  bool loaded = false;
  gulong watch = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
      }),
      &loaded);
  bool finished = iterate_until([&loaded] { return loaded; });
  g_signal_handler_disconnect(view, watch);
  if (!finished) return std::nullopt;
  // Shared with the callback, which may come after a timeout here.
  auto answer = std::make_shared<std::optional<std::string>>();
  auto* held = new std::shared_ptr<std::optional<std::string>>(answer);
  webkit_web_view_evaluate_javascript(
      view, expression, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<std::optional<std::string>>> into(
            static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (!value) return;
        Handle<char, g_free> text(jsc_value_to_string(value.get()));
        **into = text.get();
      },
      held);
  iterate_until([&answer] { return answer->has_value(); });
  return *answer;
}

struct RenderingCase {
  const char* asked;                  // KOLVANE_RENDERING
  std::optional<Rendering> expected;  // nothing: as the machine's GL suits
};

TEST(GtkWindow, RenderingPathFollowsTheMachineUnlessAsked) {
  const std::vector<GlDevice> devices = probe_gl_devices();
  const Rendering machine = rendering_for(devices);
  for (const GlDevice& device : devices) {
    std::printf("GL device: %s%s\n", device.name.c_str(), device.software ? " (software)" : "");
  }
  const RenderingCase cases[] = {
      {"", std::nullopt},
      {"software", Rendering::Software},
      {"accelerated", Rendering::Accelerated},
      {"fast", std::nullopt},  // not a path: the machine decides
  };
  for (const RenderingCase& c : cases) {
    SCOPED_TRACE(c.asked);
    setenv("KOLVANE_RENDERING", c.asked, 1);
    ShellConfig config;
    config.asset = test_page_asset;
    auto shell = make_gtk_shell(config);
    ASSERT_TRUE(shell) << shell.error();
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shell_window())));
    bool software =
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    EXPECT_EQ(software, c.expected.value_or(machine) == Rendering::Software);
    // The page learns the path before its own scripts run, so its styles can follow it.
    EXPECT_EQ(page_text(view, "String(document.documentElement.dataset.rendering)"),
              software ? "software" : "undefined");
  }
  unsetenv("KOLVANE_RENDERING");
}

}  // namespace
}  // namespace kolvane::shell
