#include "main/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "bundle/bundle.hpp"
#include "commands/installer.hpp"
#include "commands/json_writers.hpp"
#include "commands/opening.hpp"
#include "commands/product_list.hpp"
#include "commands/version_list.hpp"
#include "main/startup.hpp"
#include "platform/platform.hpp"
#include "r2/client.hpp"

namespace kolvane::main {

namespace {

// A body whose records reach the page as JSON text.
template <class Body>
auto written_as_json(Body body) {
  return [body](auto&&... args) -> Result<std::string> {
    auto records = body(std::forward<decltype(args)>(args)...);
    if (!records) return fail(std::move(records).error());
    return to_json(*records);
  };
}

// The shell knows nothing of the bundle: its window description and its callers' origins are its
// own types, met here and only here.
shell::WindowDescription window_description(const bundle::WindowSettings& settings) {
  return {.label = settings.label,
          .url = settings.url,
          .title = settings.title,
          .width = static_cast<int>(settings.width),
          .height = static_cast<int>(settings.height),
          .min_width = static_cast<int>(settings.min_width),
          .min_height = static_cast<int>(settings.min_height),
          .center = settings.center,
          .transparent = settings.transparent,
          .decorations = settings.decorations,
          .resizable = settings.resizable,
          .closable = settings.closable};
}

shell::ShellConfig shell_config(std::shared_ptr<const bundle::AppContext> context,
                                shell::Handler handler) {
  shell::ShellConfig config;
  config.window = window_description(context->config.windows.front());
  config.asset = [context](std::string_view path) { return context->assets.get(path); };
  config.is_builtin = [context](std::string_view op) {
    return context->permissions.is_builtin(op);
  };
  config.allows = [context](std::string_view op, const shell::Origin& origin) {
    return context->permissions.allows(
        op, bundle::CallOrigin{origin.window_label, origin.webview_label, origin.local});
  };
  config.icon_rgba = context->window_icon;
  config.handler = std::move(handler);
  return config;
}

}  // namespace

CommandBodies real_command_bodies() {
  return {.list_products = written_as_json(list_products),
          .get_versions = written_as_json(get_versions),
          .install_and_launch = install_and_launch,
          .open_product_folder = open_product_folder,
          .open_url = open_url};
}

int run_app(AppParts parts) {
  // The bucket settings are read once, then leave the environment before any thread or library
  // starts: the web engine's helper processes, and whatever else is started, inherit none.
  r2::Settings settings = r2::settings_from_environment();
  platform::remove_withheld_variables();
  // Every folder's info read holds a connection; should the raise fail, fewer run at once.
  (void)platform::raise_open_file_limit();
  auto client = r2::make_http_client(std::move(settings));
  if (!client) exit_fatal("failed to build http client: " + client.error());
  auto state = std::make_shared<const AppState>(AppState{std::move(*client)});

  // Events go to the shell, which exists only once the context is built; no task runs before.
  auto shell_slot = std::make_shared<std::weak_ptr<shell::Shell>>();
  AppHandle app = make_app_handle(
      platform::local_data_dir,
      [shell_slot](std::string_view event, std::string payload) {
        if (auto shell = shell_slot->lock()) (void)shell->emit(event, std::move(payload));
      },
      [](const InstallProgress& progress) { return to_json(progress); });
  shell::Handler handler = make_dispatcher(std::move(parts.bodies), state, std::move(app));

  std::optional<bundle::AppContext> context;
  auto built = run_on_large_stack([&context, assets = bundle::embedded_assets()]() mutable {
    try {
      context.emplace(bundle::create_app_context(std::move(assets)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                   e.what());
      std::fflush(stderr);
      std::_Exit(kFatalExitStatus);
    }
  });
  if (!built) exit_fatal(built.error());

  auto shared_context = std::make_shared<const bundle::AppContext>(std::move(*context));
  auto shell = parts.make_shell(shell_config(shared_context, std::move(handler)));
  if (!shell) exit_fatal("error while running Kolvane: " + shell.error());
  *shell_slot = *shell;
  const int status = (*shell)->run();
  // Closing the window ends the process, tasks still running included.
  if (tasks_in_flight() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kolvane::main
