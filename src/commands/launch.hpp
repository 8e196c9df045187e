#pragma once
// Starting programs: a downloaded program in its own folder and session, and the desktop's
// opener ("xdg-open") for folders and links.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace kolvane {

// Starts the program in its own folder, in a new session, with no arguments; gives it the
// owner's execute permission first (downloaded files have none). Never waits for it.
Result<void> launch_exe(const std::filesystem::path& program);

// Starts "xdg-open" (from the loader's own folder, else PATH) with one argument, never
// waiting for it.
Result<void> open_with_desktop(const std::string& argument);

}  // namespace kolvane
