// Host benchmarks, printed (run under a display, e.g. xvfb-run):
//   roundtrip  "is_unbranded" through the real WebKitGTK bridge, median and 99th percentile of
//              1,000 calls, beside a bare script-message round trip in the same web view
//              (timed natively: the page's clock is coarsened to 1 ms);
//   startup    time from process start to the page's first command and resident memory then,
//              for the loader's real start-up beside a bare WebKitGTK window on the same page;
//   panel      the loader on the demo bucket, its page idle for 6 s: click on a tile to the first
//              frame that shows the panel, and the largest gap between frames while the panel
//              and the resellers sheet open and close, for the rendering path the loader
//              chooses beside the other one.
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/bundle.hpp"
#include "main/app.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

extern char** environ;

namespace {

using namespace kolvane;
using json = nlohmann::json;

// Sorts a copy and takes the nearest rank, rounding p × (size − 1) to the closest index: for 1,000
// values p = 0.99 gives 989.51, so index 989, and for 7 values p = 0.5 gives index 3, the middle
// one. The vector must not be empty; roundtrip checks this before calling.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// The path is appended directly to KOLVANE_BENCH_PAGE_DIR, so it must begin with '/'. A file that
// cannot be opened yields an empty string rather than an error.
std::string page_file(std::string_view path) {
  std::ifstream file(std::string(KOLVANE_BENCH_PAGE_DIR) + std::string(path), std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Serves only the two roundtrip page files to the shell and reports every other path as absent.
std::optional<std::string> file_asset(std::string_view path) {
  if (path != "/index.html" && path != "/roundtrip.js") return std::nullopt;
  return page_file(path);
}

// Returns the first GTK toplevel whose direct child is a WebKit web view, or null. It only finds a
// view once make_gtk_shell has created its window. The list is freed, but the windows are not.
WebKitWebView* find_web_view() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* item = toplevels; item != nullptr && view == nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return view;
}

// One timestamped message arrival; '-' marks a phase change and separates the runs of 'b' and 'd'
// samples.
struct Arrival {
  char kind;  // 'b' bridge, 'd' bare
  std::chrono::steady_clock::time_point at;
};

// Records each arrival's time natively, both for the bridge command and for the bare message. The
// interval between two consecutive arrivals of the same kind counts as one round trip.
int roundtrip() {
  std::vector<Arrival> arrivals;
  // Reserving space up front keeps reallocation out of the timed pushes for up to 8,192 arrivals.
  arrivals.reserve(8192);
  bool measuring = false;
  shell::ShellConfig config;
  config.asset = file_asset;
  config.is_builtin = [](std::string_view) { return false; };
  // Returning false leaves any command other than these four unhandled by this benchmark.
  config.handler = [&](shell::Call call) {
    auto now = std::chrono::steady_clock::now();
    if (call.cmd == "is_unbranded") {
      if (measuring) arrivals.push_back({'b', now});
      call.resolver.resolve("false");
    } else if (call.cmd == "ready" || call.cmd == "block") {
      // "block" turns recording on and "ready" turns it off. Both push a '-' marker, so no
      // interval can span a phase boundary.
      measuring = call.cmd == "block";
      arrivals.push_back({'-', now});
      call.resolver.resolve("null");
    } else if (call.cmd == "report") {
      call.resolver.resolve("null");
      // Leaving the GTK main loop makes run() return, and the statistics below are computed after
      // that.
      gtk_main_quit();
    } else {
      return false;
    }
    return true;
  };
  auto shell = shell::make_gtk_shell(config);
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  WebKitWebView* view = find_web_view();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Holds pointers to locals of roundtrip, passed as the signal's user data. They stay valid
  // because the signal only fires inside run(), within this frame.
  struct Bare {
    WebKitWebView* view;
    std::vector<Arrival>* arrivals;
    bool* measuring;
  } bare{view, &arrivals, &measuring};
  // The detail "bare" matches the handler name registered below. The unary + turns the captureless
  // lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(
      content, "script-message-received::bare",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
        auto* bare = static_cast<Bare*>(data);
        if (*bare->measuring) {
          bare->arrivals->push_back({'d', std::chrono::steady_clock::now()});
        }
        // The reply goes back by evaluating page script, with no completion callback, so its
        // outcome is ignored.
        webkit_web_view_evaluate_javascript(bare->view, "window.__bareReply()", -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }),
      &bare);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  (*shell)->run();

  // Example: arrivals '-', b, b, b, '-', d, d give two bridge intervals and one bare interval. A
  // pair of differing kinds, or any pair ending in '-', is skipped.
  std::vector<double> bridge, direct;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i].kind != arrivals[i - 1].kind || arrivals[i].kind == '-') continue;
    double ms =
        std::chrono::duration<double, std::milli>(arrivals[i].at - arrivals[i - 1].at).count();
    (arrivals[i].kind == 'b' ? bridge : direct).push_back(ms);
  }
  // Fails when either path produced no interval, which also keeps percentile from an empty vector.
  if (bridge.empty() || direct.empty()) return 1;
  double bridge_median = percentile(bridge, 0.5), direct_median = percentile(direct, 0.5);
  double bridge_p99 = percentile(bridge, 0.99), direct_p99 = percentile(direct, 0.99);
  std::printf("round trip, %zu + %zu calls (ms)          median     p99\n", bridge.size(),
              direct.size());
  std::printf("  is_unbranded via the bridge           %7.3f %7.3f\n", bridge_median, bridge_p99);
  std::printf("  bare script message, same web view    %7.3f %7.3f\n", direct_median, direct_p99);
  std::printf("  ratio bridge / bare                   %7.2f %7.2f\n",
              bridge_median / direct_median, bridge_p99 / direct_p99);
  return 0;
}

// Parses the kilobyte count after "VmRSS:" with atol, which skips the padding and stops at " kB".
// It returns 0 when the process is gone or has no such line.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The process and every descendant (the web engine's helper processes).
long tree_resident_kib(pid_t root) {
  // Takes a snapshot of every process's pid and parent pid from /proc/<pid>/stat.
  std::vector<std::pair<pid_t, pid_t>> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      // Names that are not numbers, such as "self" or ".", parse as 0 and are skipped.
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // The command name in parentheses may itself contain spaces or ')', so parsing starts after
      // the last ')'. close + 2 skips ") ", leaving the state letter and then the parent pid.
      auto close = text.rfind(')');
      // A process that exited between readdir and the read leaves empty text and is skipped.
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      parents.emplace_back(pid, parent);
    }
    closedir(proc);
  }
  // Breadth-first walk over the snapshot. An index loop is used because push_back grows the vector
  // while it is being walked. Each pid has one parent, so it is added at most once.
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (auto [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  long total = 0;
  for (pid_t pid : tree) total += resident_kib(pid);
  return total;
}

// Tells the driver that the page's first call arrived, then ends the process.
[[noreturn]] void first_call_arrived() {
  // Writes "<own KiB> <tree KiB>" as one line, the format run_child parses. The fflush is needed
  // because _Exit neither flushes stdio nor runs destructors, so no teardown time reaches the
  // measurement.
  std::printf("%ld %ld\n", resident_kib(getpid()), tree_resident_kib(getpid()));
  std::fflush(stdout);
  std::_Exit(0);
}

// Runs the real app, but the shell's first is_builtin query, which comes with the page's first
// command, prints the memory line and ends the process.
int startup_loader() {
  main::AppParts parts;
  parts.bodies = main::real_command_bodies();
  parts.make_shell = [](shell::ShellConfig config) {
    // Declared to return bool but never returns, since first_call_arrived is noreturn.
    config.is_builtin = [](std::string_view) -> bool { first_call_arrived(); };
    return shell::make_gtk_shell(std::move(config));
  };
  return main::run_app(std::move(parts));
}

int startup_bare() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // Static so the captureless scheme handler can reach it.
  static bundle::EmbeddedAssetTable assets = bundle::embedded_assets();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 500);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "kolvane",
      +[](WebKitURISchemeRequest* request, gpointer) {
        // A path missing from the table is served as an empty body.
        auto body = assets.get(webkit_uri_scheme_request_get_path(request));
        // The string is never freed, and the no-op destroy callback leaves it alive. The memory
        // stream does not copy the bytes, so they must outlive the request.
        auto* owned = new std::string(body.value_or(""));
        GInputStream* stream =
            g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()),
                                                [](gpointer) {});  // released with the process
        std::string path = webkit_uri_scheme_request_get_path(request);
        // The MIME type comes from the extension; anything other than .js or .css is served as
        // HTML.
        const char* type = path.ends_with(".js")    ? "text/javascript"
                           : path.ends_with(".css") ? "text/css"
                                                    : "text/html";
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(owned->size()), type);
        // Drops this function's reference once the stream has been handed to the request.
        g_object_unref(stream);
      },
      nullptr, nullptr);
  // The kolvane scheme is registered as secure and CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "kolvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), "kolvane");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Any message on the "ipc" channel counts as the first command.
  g_signal_connect(content, "script-message-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     first_call_arrived();
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  // Gives the page the same window.__KOLVANE_IPC__.post entry it calls in the loader. Injecting at
  // document start makes it exist before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(
      "window.__KOLVANE_IPC__ = { post(t) { window.webkit.messageHandlers.ipc.postMessage(t); },"
      " onmessage: null };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The context and content manager are construction properties, hence g_object_new instead of
  // webkit_web_view_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kolvane://localhost/index.html");
  // Normally never returns, because the first ipc message ends the process.
  gtk_main();
  return 0;
}

// Starts this program in `mode` and reads the first line it writes (within `limit_ms`); the
// child is ended then. Also gives the time from the start to that line.
std::optional<std::string> child_line(const char* self, const char* mode, double* ms = nullptr,
                                      int limit_ms = 60000) {
  // The child's stdout becomes the pipe's write end. The parent closes its own copy so that reads
  // see end-of-file once the child is gone.
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // posix_spawn takes self as a path, with no PATH search; the child inherits this environment.
  int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) return std::nullopt;
  std::string line;
  char chunk[256];
  pollfd fd{out[0], POLLIN, 0};
  // Stops at the first newline, at end-of-file or a read error, or when poll waits limit_ms with
  // no data. The limit applies to each wait, not to the whole read.
  while (line.find('\n') == std::string::npos && poll(&fd, 1, limit_ms) > 0) {
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  auto end = std::chrono::steady_clock::now();
  close(out[0]);
  // Kills and reaps the child whether or not it has already exited, so no child outlives the
  // measurement.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The elapsed time is written even when no line arrived.
  if (ms != nullptr) *ms = std::chrono::duration<double, std::milli>(end - start).count();
  // The returned text may include bytes after the first newline; only a missing newline counts as
  // failure.
  if (line.find('\n') == std::string::npos) return std::nullopt;
  return line;
}

struct StartupRun {
  double ms = 0;
  long rss_kib = 0, tree_rss_kib = 0;
};

// Succeeds only when the child's line holds two integers, the UI process's and the whole tree's
// resident KiB.
std::optional<StartupRun> run_child(const char* self, const char* mode) {
  StartupRun run;
  auto line = child_line(self, mode, &run.ms);
  if (!line || std::sscanf(line->c_str(), "%ld %ld", &run.rss_kib, &run.tree_rss_kib) != 2) {
    return std::nullopt;
  }
  return run;
}

int startup(const char* self) {
  const int runs = 7;
  std::vector<double> loader_ms, bare_ms, loader_rss, bare_rss, loader_tree, bare_tree;
  // Alternates loader and bare runs, so both see similar system conditions across the seven pairs.
  for (int i = 0; i < runs; ++i) {
    auto loader = run_child(self, "startup-loader");
    auto bare = run_child(self, "startup-bare");
    if (!loader || !bare) {
      std::fprintf(stderr, "a start-up run did not reach its first command\n");
      return 1;
    }
    loader_ms.push_back(loader->ms);
    bare_ms.push_back(bare->ms);
    loader_rss.push_back(static_cast<double>(loader->rss_kib));
    bare_rss.push_back(static_cast<double>(bare->rss_kib));
    loader_tree.push_back(static_cast<double>(loader->tree_rss_kib));
    bare_tree.push_back(static_cast<double>(bare->tree_rss_kib));
  }
  auto row = [](const char* name, double loader, double bare) {
    // Ratio is loader over bare. The memory rows divide KiB by 1024 to print MiB.
    std::printf("  %-34s %9.1f %9.1f %7.2f\n", name, loader, bare, loader / bare);
  };
  std::printf("start-up, median of %d runs                loader      bare   ratio\n", runs);
  row("process start to first command (ms)", percentile(loader_ms, 0.5), percentile(bare_ms, 0.5));
  row("resident memory, UI process (MiB)", percentile(loader_rss, 0.5) / 1024,
      percentile(bare_rss, 0.5) / 1024);
  row("resident memory, with web engine (MiB)", percentile(loader_tree, 0.5) / 1024,
      percentile(bare_tree, 0.5) / 1024);
  return 0;
}

// A home folder and XDG folders of the benchmark's own, removed after it, so that what GTK,
// WebKit and dconf write (in this process and in the runs it starts) stays out of the user's home.
class TempHome {
 public:
  // mkdtemp fills in the X's in place. If it fails, path_ stays empty, the environment is left
  // untouched and the destructor does nothing.
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kolvane-bench-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                    {"XDG_CACHE_HOME", ".cache"},
                                    {"XDG_DATA_HOME", ".local/share"},
                                    {"XDG_STATE_HOME", ".local/state"},
                                    {"XDG_RUNTIME_DIR", ".runtime"}}) {
      std::filesystem::create_directories(path_ / sub);
      ::setenv(name, (path_ / sub).c_str(), 1);
    }
    // The runtime folder is restricted to its owner, as XDG_RUNTIME_DIR requires.
    std::filesystem::permissions(path_ / ".runtime", std::filesystem::perms::owner_all);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Uses the error_code overload so a failed removal cannot throw from the destructor.
  ~TempHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted, since a copy would remove the same folder a second time.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  std::filesystem::path path_;
};

// The loader's real start-up; once its page has loaded, panel.js drives it and its report ends
// the process.
int panel_run() {
  // Wraps the real shell factory. Once the window exists, it adds a "bench" message channel and
  // runs panel.js on every finished page load. A failed shell is returned as is.
  main::AppParts parts;
  parts.bodies = main::real_command_bodies();
  parts.make_shell = [](shell::ShellConfig config) {
    auto shell = shell::make_gtk_shell(std::move(config));
    if (!shell) return shell;
    WebKitWebView* view = find_web_view();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(
        content, "script-message-received::bench",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
          // The string is not freed because the process ends two lines later.
          char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
          std::printf("%s\n", text);
          std::fflush(stdout);
          std::_Exit(0);
        }),
        nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       std::string script = page_file("/panel.js");
                       webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
    return shell;
  };
  return main::run_app(std::move(parts));
}

// The demo bucket of scripts/demo-bucket.py, its settings in this process's environment.
class DemoBucket {
 public:
  // Starts the Python bucket script with its stdout on a pipe, and sets its settings lines in this
  // process's environment for the children to inherit. Returns true only when exactly four
  // NAME=value lines were read.
  bool start() {
    // A writable array, because mkdtemp rewrites the X's.
    char folder[] = "/tmp/kolvane-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    state_ = folder;
    int out[2];
    // state_ is already set, so an early failure here still has the folder removed by the
    // destructor.
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(KOLVANE_SOURCE_DIR) + "/scripts/demo-bucket.py";
    std::string state_dir = state_ + "/bucket";
    // The Python with the bucket's packages that the build found (scripts/bucket-python.sh).
    std::string python = KOLVANE_BUCKET_PYTHON;
    char* argv[] = {python.data(), script.data(), const_cast<char*>("--state-dir"),
                    state_dir.data(), nullptr};
    // posix_spawnp searches PATH when the configured interpreter has no slash in it.
    int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) return false;
    // Four settings, one a line: NAME=value, the value quoted for a shell when it needs it.
    std::string text;
    char chunk[512];
    pollfd fd{out[0], POLLIN, 0};
    // Reads until four newlines have arrived, or until a 60 s wait brings nothing.
    while (std::count(text.begin(), text.end(), '\n') < 4 && poll(&fd, 1, 60000) > 0) {
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    close(out[0]);
    std::istringstream lines(text);
    int settings = 0;
    for (std::string line; std::getline(lines, line);) {
      auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      // Example: X='a b' becomes "a b". Any other quoting is kept as written.
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
      }
      setenv(line.substr(0, equals).c_str(), value.c_str(), 1);
      ++settings;
    }
    // The loader's data folder, away from the user's.
    setenv("XDG_DATA_HOME", (state_ + "/data").c_str(), 1);
    // Lines without '=' are not counted.
    return settings == 4;
  }
  // pid_ stays 0 when the script never started, so there is then no process to end.
  ~DemoBucket() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!state_.empty()) std::filesystem::remove_all(state_);
  }

 private:
  pid_t pid_ = 0;
  std::string state_;
};

// One sample per run for each figure, each in milliseconds.
struct PanelFigures {
  std::vector<double> first, panel_open, sheet_open, sheet_close, panel_close;
};

int panel(const char* self) {
  DemoBucket bucket;
  if (!bucket.start()) {
    std::fprintf(stderr, "the demo bucket did not start\n");
    return 1;
  }
  // Starts from the rendering the probe picks. A valid KOLVANE_RENDERING value overrides it, and
  // the other path is the opposite of the result.
  shell::Rendering chosen = shell::rendering_for(shell::probe_gl_devices());
  if (const char* asked = std::getenv("KOLVANE_RENDERING")) {
    if (auto parsed = shell::parse_rendering(asked)) chosen = *parsed;
  }
  const shell::Rendering other = chosen == shell::Rendering::Software
                                     ? shell::Rendering::Accelerated
                                     : shell::Rendering::Software;
  const int runs = 3;
  PanelFigures figures[2];  // chosen, other
  for (int i = 0; i < runs; ++i) {
    for (int which = 0; which < 2; ++which) {
      // Each panel-run child inherits this variable, so the two paths alternate within each of the
      // three runs.
      setenv("KOLVANE_RENDERING",
             std::string(shell::rendering_name(which == 0 ? chosen : other)).c_str(), 1);
      auto line = child_line(self, "panel-run", nullptr, 90000);
      // Parsing with exceptions off turns bad text into a discarded value. That is not an object,
      // so it fails the check below.
      json report = line ? json::parse(*line, nullptr, false) : json();
      if (!report.is_object() || report.contains("error")) {
        std::fprintf(stderr, "a panel run failed: %s\n", line ? line->c_str() : "no report");
        return 1;
      }
      PanelFigures& into = figures[which];
      // A missing first-frame time is recorded as 1e9 ms, so it shows in the median instead of
      // stopping the run.
      into.first.push_back(report["panel_open"]["first"].is_number()
                               ? report["panel_open"]["first"].get<double>()
                               : 1e9);
      into.panel_open.push_back(report["panel_open"]["largest_gap"].get<double>());
      into.sheet_open.push_back(report["sheet_open"]["largest_gap"].get<double>());
      into.sheet_close.push_back(report["sheet_close"]["largest_gap"].get<double>());
      into.panel_close.push_back(report["panel_close"]["largest_gap"].get<double>());
    }
  }
  std::printf("panel after 6 s idle, median of %d runs (ms)  %11s %11s   ratio  target\n", runs,
              (std::string(shell::rendering_name(chosen)) + "*").c_str(),
              std::string(shell::rendering_name(other)).c_str());
  // The pointer-to-member picks the figure. A ratio above 1 means the chosen path was faster. The
  // targets are only printed, not checked.
  auto row = [&](const char* name, std::vector<double> PanelFigures::*field, const char* target) {
    double mine = percentile(figures[0].*field, 0.5), theirs = percentile(figures[1].*field, 0.5);
    std::printf("  %-42s %11.1f %11.1f %7.2f  %s\n", name, mine, theirs, theirs / mine, target);
  };
  row("click on a tile to the panel's first frame", &PanelFigures::first, "<= 100");
  row("largest frame gap, panel opening", &PanelFigures::panel_open, "<= 50");
  row("largest frame gap, sheet opening", &PanelFigures::sheet_open, "<= 50");
  row("largest frame gap, sheet closing", &PanelFigures::sheet_close, "<= 50");
  row("largest frame gap, panel closing", &PanelFigures::panel_close, "<= 50");
  std::printf("  (* the path the loader chooses on this machine; ratio = other / chosen)\n");
  return 0;
}

}  // namespace

// startup-loader and startup-bare return before TempHome is built, so they keep the home and XDG
// folders set by the parent that spawned them.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "all";
  if (mode == "startup-loader") return startup_loader();
  if (mode == "startup-bare") return startup_bare();
  TempHome home;
  if (mode == "roundtrip") return roundtrip();
  if (mode == "startup") return startup(argv[0]);
  if (mode == "panel-run") return panel_run();
  if (mode == "panel") return panel(argv[0]);
  if (mode == "all") {
    int status = startup(argv[0]);
    // The round trip runs in a child so that each web engine starts fresh.
    pid_t pid;
    char* child_argv[] = {argv[0], const_cast<char*>("roundtrip"), nullptr};
    // The child shares this stdout, so its table prints directly. A child that does not exit
    // normally counts as failure.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, child_argv, environ) != 0) return 1;
    int child_status = 0;
    waitpid(pid, &child_status, 0);
    status |= WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 1;
    // The panel benchmark runs even when an earlier part failed; the statuses are OR'd together.
    return status | panel(argv[0]);
  }
  // The child-only modes startup-loader, startup-bare and panel-run are left out of the usage
  // text.
  std::fprintf(stderr, "usage: %s [all|roundtrip|startup|panel]\n", argv[0]);
  return 2;
}
