#include "main/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "bundle/bundle.hpp"
#include "commands/commands.hpp"
#include "main/startup.hpp"
#include "platform/platform.hpp"
#include "r2/r2.hpp"

namespace kolvane::host {

CommandBodies real_command_bodies() {
  CommandBodies bodies;
  bodies.list_products = [](const AppState& state) -> Result<std::string> {
    auto products = list_products(state);
    if (!products) return fail(std::move(products).error());
    return to_json(*products);
  };
  bodies.get_versions = [](const AppState& state, const AppHandle& app,
                           std::string product_id) -> Result<std::string> {
    auto versions = get_versions(state, app, std::move(product_id));
    if (!versions) return fail(std::move(versions).error());
    return to_json(*versions);
  };
  bodies.install_and_launch = install_and_launch;
  bodies.open_product_folder = open_product_folder;
  bodies.open_url = open_url;
  return bodies;
}

namespace {

shell::ShellConfig shell_config(std::shared_ptr<const bundle::AppContext> context,
                                shell::Handler handler) {
  shell::ShellConfig config;
  config.window = context->config.windows.front();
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

int run_app(AppParts parts) {
  auto client = r2::make_http_client(r2::settings_from_environment());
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
  return (*shell)->run();
}

}  // namespace kolvane::host
