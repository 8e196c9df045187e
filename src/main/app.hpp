#pragma once
// The loader's whole run with the real bucket client, bundle and command bodies; the shell
// backend and the bodies come in so that the test programs run the same start-up.

#include <functional>

#include "common/result.hpp"
#include "main/dispatcher.hpp"
#include "shell/shell.hpp"

namespace kolvane::main {

struct AppParts {
  std::function<Result<shell::ShellPtr>(shell::ShellConfig)> make_shell;
  CommandBodies bodies;
};

CommandBodies real_command_bodies();

// Reads the bucket settings and removes them from the environment, raises the open-file limit,
// then starts in order: client, state, handler, context (8 MiB thread), shell, event loop. Each
// start-up failure ends the process with status 101. Returns the event loop's status, or, while
// command tasks still run, ends the process with it at once.
int run_app(AppParts parts);

}  // namespace kolvane::main
