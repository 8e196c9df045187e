#pragma once
// Start-up pieces: fatal failures, the context-creation thread, the application handle.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "commands/app_state.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

namespace kolvane::main {

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Writes `text` and a line break to standard error and ends the process with status 101.
[[noreturn]] void exit_fatal(std::string_view text);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Fails with "unable to create thread with 8MiB stack: <system message> (os error N)".
Result<void> run_on_large_stack(std::function<void()> work,
                                std::size_t stack_bytes = kContextStackBytes);

// The handle given to the commands: identifier, data folder, and install-progress events sent
// through `events` with `encode` writing the payload.
AppHandle make_app_handle(std::function<std::optional<std::filesystem::path>()> local_data_dir,
                          std::function<void(std::string_view event, std::string payload)> events,
                          std::function<std::string(const InstallProgress&)> encode);

}  // namespace kolvane::main
