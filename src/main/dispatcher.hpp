#pragma once
// The command handler given to the shell. Its table of the page's commands decodes each call's
// arguments, runs the command body and answers the page exactly once: "is_unbranded" at once,
// every other command as a task on a thread of its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/app_state.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

namespace kolvane::main {

// The command bodies as the table calls them: the test seam. The two list commands give their
// answer already written as JSON text; real_command_bodies() binds the real bodies with their
// writers.
struct CommandBodies {
  std::function<Result<std::string>(const AppState&)> list_products;
  std::function<Result<std::string>(const AppState&, const AppHandle&, std::string product_id)>
      get_versions;
  std::function<Result<std::string>(const AppHandle&, std::string product_id,
                                    std::optional<std::string> file, const AppState&)>
      install_and_launch;
  std::function<Result<void>(const AppHandle&, std::string product_id)> open_product_folder;
  std::function<Result<void>(std::string url)> open_url;
};

// `state` is null only when it was never registered; the commands that need it then fail.
shell::Handler make_dispatcher(CommandBodies bodies, std::shared_ptr<const AppState> state,
                               AppHandle app);

// Command tasks started and not yet answered, process-wide.
int tasks_in_flight();

}  // namespace kolvane::main
