#pragma once
// The loader's start-up with the real bucket client, bundle and command bodies; the shell
// backend and the bodies come in so that the test program can run the same start-up.

#include <functional>

#include "common/result.hpp"
#include "main/dispatcher.hpp"
#include "shell/shell.hpp"

namespace kolvane::host {

struct AppParts {
  std::function<Result<shell::ShellPtr>(shell::ShellConfig)> make_shell;
  CommandBodies bodies;
};

CommandBodies real_command_bodies();

// Start-up in order: client, state, handler, context (8 MiB thread), shell, event loop.
// Each failure ends the process with status 101; otherwise returns the event loop's status.
int run_app(AppParts parts);

}  // namespace kolvane::host
