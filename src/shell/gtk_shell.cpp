#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/handle.hpp"
#include "common/json.hpp"
#include "shell/bridge.hpp"
#include "shell/mime.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace detail {
extern const unsigned char kIpcScript[];
extern const std::size_t kIpcScriptSize;
extern const unsigned char kSoftwareRenderingScript[];
extern const std::size_t kSoftwareRenderingScriptSize;
}  // namespace detail

namespace {

constexpr const char* kScheme = "kolvane";
constexpr std::string_view kLocalPrefix = "kolvane://localhost/";
constexpr const char* kMessageHandler = "kolvane";

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;

bool is_local_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kLocalPrefix);
}

// One axis of the window: where it starts and how long it is, in logical pixels.
struct Span {
  int start = 0, length = 0;
};

// The window resized along one axis about its centre, then kept inside the work area: no longer
// than the area (nor shorter than the minimum) and moved in when it would stick out.
Span resized_about_centre(Span now, int length, Span area, int min_length) {
  length = std::max(min_length, std::min(length, area.length));
  int start = now.start + static_cast<int>(std::floor((now.length - length) / 2.0));
  int last_start = std::max(area.start, area.start + area.length - length);
  return {std::clamp(start, area.start, last_start), length};
}

// Messages to the page, delivered in order on the main thread whichever thread sent them, and
// only to the page they belong to.
class PageQueue {
 public:
  struct Message {
    detail::PageId page;
    std::string text;
  };

  void post(detail::PageId page, std::string text) {
    std::unique_lock lock(mutex_);
    // On the main thread with nothing queued the message can go at once, order intact.
    if (!scheduled_ && g_main_context_is_owner(g_main_context_default())) {
      lock.unlock();
      deliver({page, std::move(text)});
      return;
    }
    pending_.push_back({page, std::move(text)});
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &PageQueue::drain,
                    new std::shared_ptr<PageQueue>(self_.lock()),
                    [](gpointer data) { delete static_cast<std::shared_ptr<PageQueue>*>(data); });
  }

  // Main thread only. `bridge` tells which page the view shows.
  void attach(WebKitWebView* view, const detail::Bridge* bridge) {
    view_ = view;
    bridge_ = bridge;
  }

  static std::shared_ptr<PageQueue> create() {
    auto queue = std::make_shared<PageQueue>();
    queue->self_ = queue;
    return queue;
  }

 private:
  static gboolean drain(gpointer data) {
    auto& queue = **static_cast<std::shared_ptr<PageQueue>*>(data);
    std::deque<Message> messages;
    {
      std::lock_guard lock(queue.mutex_);
      messages.swap(queue.pending_);
      queue.scheduled_ = false;
    }
    for (const Message& message : messages) queue.deliver(message);
    return G_SOURCE_REMOVE;
  }

  void deliver(const Message& message) {
    // Never hand anything to a page that is not ours, nor to a page that replaced the one the
    // message was for (its call ids start again at 1). A script sent before the new document
    // committed runs before that document's own scripts, which have made no call yet.
    if (view_ == nullptr || !is_local_uri(webkit_web_view_get_uri(view_))) return;
    if (bridge_ == nullptr || message.page != bridge_->page()) return;
    // The message travels as a JSON string literal and is parsed by the page, never run.
    std::string script = "window.__KOLVANE_DELIVER__(" + json_string(message.text) + ");";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  std::mutex mutex_;
  std::deque<Message> pending_;
  bool scheduled_ = false;
  std::weak_ptr<PageQueue> self_;
  WebKitWebView* view_ = nullptr;
  const detail::Bridge* bridge_ = nullptr;
};

struct PressEvent {
  guint button = 1;
  gint x_root = 0, y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
  bool seen = false;
};

// The rendering path asked for in KOLVANE_RENDERING, or else the one the machine's GL suits.
Rendering choose_rendering() {
  if (const char* asked = std::getenv("KOLVANE_RENDERING"); asked != nullptr && *asked != '\0') {
    auto parsed = parse_rendering(asked);
    if (parsed) return *parsed;
    std::fprintf(stderr, "%s; choosing from the machine's GL instead\n", parsed.error().c_str());
  }
  return rendering_for(probe_gl_devices());
}

class GtkShell final : public detail::BridgedShell {
 public:
  GtkShell(ShellConfig config, std::shared_ptr<PageQueue> queue)
      : BridgedShell(config,
                     [queue](detail::PageId page, std::string message) {
                       queue->post(page, std::move(message));
                     }),
        config_(std::move(config)),
        queue_(std::move(queue)) {}

  ~GtkShell() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  Result<void> create() {
    build_window();
    build_web_view();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    std::string uri = std::string(kLocalPrefix) + config_.window.url;
    webkit_web_view_load_uri(view_, uri.c_str());
    return {};
  }

  int run() override {
    if (window_ != nullptr) gtk_main();
    return 0;
  }

 private:
  void build_window() {
    const WindowDescription& settings = config_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), to_gtk(settings.width),
                                to_gtk(settings.height));
    GdkGeometry hints{};
    hints.min_width = to_gtk(settings.min_width);
    hints.min_height = to_gtk(settings.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), settings.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), settings.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window_), settings.closable);
    if (settings.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (settings.transparent) {
      // Both must be in place before the window is realized.
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
      if (visual != nullptr) gtk_widget_set_visual(window_, visual);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
    if (config_.icon_rgba.size() == 32 * 32 * 4) {
      GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
          config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
      gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  }

  void build_web_view() {
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(context.get(), kScheme, &GtkShell::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-received::kolvane",
                     G_CALLBACK(&GtkShell::on_message), this);
    webkit_user_content_manager_register_script_message_handler(content.get(), kMessageHandler);
    const bool software = choose_rendering() == Rendering::Software;
    add_page_script(content.get(), detail::kIpcScript, detail::kIpcScriptSize);
    if (software) {
      add_page_script(content.get(), detail::kSoftwareRenderingScript,
                      detail::kSoftwareRenderingScriptSize);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                         "user-content-manager", content.get(), nullptr));
    if (config_.window.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    if (software) {
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view_, "event", G_CALLBACK(&GtkShell::on_event), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), nullptr);
    // window.open() asks for a new window here, whatever the navigation policy said: refused
    // before any other handler is asked, so no window can be made.
    g_signal_connect(
        view_, "create",
        G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction*, gpointer) -> GtkWidget* {
          g_signal_stop_emission_by_name(view, "create");
          return nullptr;
        }),
        nullptr);
    // The browser's own menu (Back, Reload, Inspect Element) has no place in the window.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // A file or link dropped on the view would replace our page, and the frameless window would
    // be left with no title bar or close button: the view is no drop target, and no other
    // widget of the window is one either, so every drop is refused.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    queue_->attach(view_, &bridge_);
  }

  // Runs in our own page's top frame before any of the page's scripts.
  static void add_page_script(WebKitUserContentManager* content, const unsigned char* bytes,
                              std::size_t size) {
    std::string source(reinterpret_cast<const char*>(bytes), size);
    const gchar* allow[] = {"kolvane://localhost/*", nullptr};
    Handle<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }

  static void on_destroy(GtkWidget*, gpointer self_data) {
    auto* self = static_cast<GtkShell*>(self_data);
    self->queue_->attach(nullptr, nullptr);
    self->bridge_.window_closed();
    self->view_ = nullptr;
    self->window_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self_data)->bridge_.reset_page();
  }

  // The view stays on our own page, in its one window: links leave only through "open_url".
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        if (is_local_uri(webkit_uri_request_get_uri(request))) return FALSE;
        break;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        break;  // whatever it points at
      default:
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer self_data) {
    if (event->type == GDK_BUTTON_PRESS) {
      auto& press = static_cast<GtkShell*>(self_data)->last_press_;
      press = PressEvent{event->button.button, static_cast<gint>(event->button.x_root),
                         static_cast<gint>(event->button.y_root), event->button.time, true};
    }
    return FALSE;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                         gpointer self_data) {
    auto* self = static_cast<GtkShell*>(self_data);
    // Only our own page has a bridge, whatever frame or page posts.
    if (self->view_ == nullptr || !is_local_uri(webkit_web_view_get_uri(self->view_))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    Handle<char, g_free> text(jsc_value_to_string(value));
    const std::string& label = self->config_.window.label;
    self->bridge_.receive(text.get(), Origin{label, label, true});
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self_data) {
    auto* self = static_cast<GtkShell*>(self_data);
    std::optional<std::string> body;
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (is_local_uri(webkit_uri_scheme_request_get_uri(request))) body = self->config_.asset(path);

    auto* owned = new std::string(body ? std::move(*body) : std::string("Not Found"));
    Handle<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned));
    gsize length = g_bytes_get_size(bytes.get());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    if (body) {
      webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
      webkit_uri_scheme_response_set_content_type(response.get(),
                                                  std::string(mime_type_for(path)).c_str());
    } else {
      webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // GTK's pixels per page (CSS) pixel. WebKit draws the page larger by the screen's font
  // resolution over 96 DPI (what GDK_DPI_SCALE and large-text settings raise), so the window's
  // sizes are the page's pixels times this.
  double text_scale() const {
    double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(window_));
    return dpi > 0 ? dpi / 96.0 : 1.0;
  }

  int to_gtk(int page_pixels) const {
    return static_cast<int>(std::lround(page_pixels * text_scale()));
  }

  detail::Size inner_size() override {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    int scale = gtk_widget_get_scale_factor(window_);
    return {width * scale, height * scale};
  }

  double scale_factor() override { return gtk_widget_get_scale_factor(window_) * text_scale(); }

  std::optional<detail::Monitor> current_monitor() override {
    GdkWindow* surface = gtk_widget_get_window(window_);
    GdkMonitor* monitor =
        surface ? gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface)
                : nullptr;
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return detail::Monitor{{area.width * scale, area.height * scale}, scale * text_scale()};
  }

  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }

  void close() override {
    // After the answer is queued, so that the page's call settles like any other.
    g_idle_add(
        [](gpointer data) -> gboolean {
          gtk_window_close(GTK_WINDOW(data));
          return G_SOURCE_REMOVE;
        },
        window_);
  }

  void start_dragging() override {
    GdkWindow* surface = gtk_widget_get_window(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(
        surface ? gdk_window_get_display(surface) : gdk_display_get_default()));
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, surface, nullptr, &buttons);
    // The press arrives after the page saw it: a button already released was a click, and a
    // move begun now would hold the pointer until the next release.
    if ((buttons & GDK_BUTTON1_MASK) == 0) return;
    PressEvent press = last_press_;
    if (!press.seen) gdk_device_get_position(pointer, nullptr, &press.x_root, &press.y_root);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), press.x_root,
                               press.y_root, press.time);
  }

  void toggle_maximize() override {
    GtkWindow* window = GTK_WINDOW(window_);
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  }

  // A size change keeps the window's centre where it was, inside its monitor's work area: fitting
  // the width to the page must not push the window off centre or against the screen's edge.
  void set_size(detail::Size page_size) override {
    GtkWindow* window = GTK_WINDOW(window_);
    const detail::Size size{to_gtk(page_size.width), to_gtk(page_size.height)};
    GdkWindow* surface = gtk_widget_get_window(window_);
    constexpr auto kPlaced = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    GdkMonitor* monitor =
        surface ? gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface)
                : nullptr;
    // A maximized window stays where it is; the size is the one it takes when restored.
    if (monitor == nullptr || (gdk_window_get_state(surface) & kPlaced) != 0) {
      gtk_window_resize(window, size.width, size.height);
      return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    Span x, y;
    gtk_window_get_position(window, &x.start, &y.start);
    gtk_window_get_size(window, &x.length, &y.length);
    // An axis whose length stays keeps its place, as the height does when the page fits the width.
    if (size.width != x.length) {
      x = resized_about_centre(x, size.width, {area.x, area.width},
                               to_gtk(config_.window.min_width));
    }
    if (size.height != y.length) {
      y = resized_about_centre(y, size.height, {area.y, area.height},
                               to_gtk(config_.window.min_height));
    }
    // Both before the next frame, so that GTK asks for the new place and size at once.
    gtk_window_move(window, x.start, y.start);
    gtk_window_resize(window, x.length, y.length);
  }

  ShellConfig config_;
  std::shared_ptr<PageQueue> queue_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PressEvent last_press_;
};

}  // namespace

Result<ShellPtr> make_gtk_shell(ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(
        std::string("failed to initialize GTK: cannot open display") +
        (display && *display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
  }
  auto shell = std::make_shared<GtkShell>(std::move(config), PageQueue::create());
  auto created = shell->create();
  if (!created) return fail(std::move(created).error());
  return ShellPtr(std::move(shell));
}

}  // namespace kolvane::shell
