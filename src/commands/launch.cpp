/*
 * Starts processes detached from the loader. One is a downloaded program, run in its own folder
 * and a new session; the other is the desktop opener, looked up next to the loader or on PATH.
 * Both fill a platform::ProcessSpec and return without waiting.
 */
#include "commands/launch.hpp"

#include <cstdlib>

#include "platform/platform.hpp"

namespace kolvane {

Result<void> launch_exe(const std::filesystem::path& program) {
  const auto parent = program.parent_path();
  // A path with no parent, such as a bare file name, is refused before anything starts. So is a
  // parent that has no file status.
  if (parent.empty() || !platform::file_status(parent)) {
    return fail("'" + program.string() + "' has no valid parent directory");
  }
  // Should this fail, the start below reports why the program cannot run.
  (void)platform::add_user_execute(program);
  platform::ProcessSpec spec;
  spec.program = program;
  spec.working_dir = parent;
  spec.new_session = true;
  if (auto started = platform::start_detached(spec); !started) {
    return fail("Failed to launch '" + program.string() + "': " + started.error());
  }
  return {};
}

Result<void> open_with_desktop(const std::string& argument) {
  constexpr std::string_view kOpener = "xdg-open";
  // An unset PATH is passed as an empty search text.
  const char* search_path = std::getenv("PATH");
  const auto opener = platform::find_program(kOpener, platform::executable_dir(),
                                             search_path != nullptr ? search_path : "");
  if (!opener) return fail(std::string(kOpener) + " not found");
  platform::ProcessSpec spec;
  spec.program = *opener;
  spec.arguments.push_back(argument);
  return platform::start_detached(spec);
}

}  // namespace kolvane
