// The GTK backend under Xvfb: a test page served over our scheme drives the real WebKitGTK
// bridge (calls, events, refusals) and the window is checked through GDK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

using json = nlohmann::json;

std::optional<std::string> test_page_asset(std::string_view path) {
  for (std::string_view known : {"/index.html", "/page.js", "/page.css"}) {
    if (path != known) continue;
    std::ifstream file(std::string(KOLVANE_TEST_PAGE_DIR) + std::string(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  return std::nullopt;
}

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
  g_timeout_add_seconds(
      120,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the test page or the pointer script did not finish";
        close_windows();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_EQ((*shell)->run(), 0);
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

}  // namespace
}  // namespace kolvane::shell
