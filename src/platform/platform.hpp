#pragma once
// The operating-system layer: the per-user data folder, file status, folder creation,
// program lookup, detached program start and the system's error texts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kolvane::platform {

// Owns a file descriptor: closes it on release unless it was set to -1 beforehand.
struct FdCloser {
  void operator()(int* fd) const;
};
using UniqueFd = std::unique_ptr<int, FdCloser>;
UniqueFd own_fd(int fd);

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int error_number);

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share, else nothing.
std::optional<std::filesystem::path> local_data_dir();
// The same rule over given values (null = unset), so it can be checked without the environment.
std::optional<std::filesystem::path> local_data_dir_from(const char* xdg_data_home,
                                                         const char* home);

struct FileStatus {
  bool is_regular = false;
  bool is_directory = false;
  std::uint64_t size = 0;
};
// The status of what the path names, links followed; nothing when the query fails.
std::optional<FileStatus> file_status(const std::filesystem::path& path);
// True when the path names a regular file (links followed).
bool is_file(const std::filesystem::path& path);

// Creates the folder and every missing parent; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& path);

// Deletes one file; true when it is gone.
bool remove_file(const std::filesystem::path& path);

// Adds the owner's execute permission to a file.
Result<void> add_user_execute(const std::filesystem::path& path);

// The folder of the running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executable_dir();

// The first executable regular file called `name` in `first_dir`, then in each non-empty
// folder of the colon-separated `search_path`.
std::optional<std::filesystem::path> find_program(
    std::string_view name, const std::optional<std::filesystem::path>& first_dir,
    std::string_view search_path);

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after argv[0], which is the program path
  std::optional<std::filesystem::path> working_dir;
  bool new_session = false;  // own session and process group (setsid)
};

// Starts the program and returns once it runs (or failed to), never waiting for it to end.
// It is reparented away from this process, so it leaves no zombie; descriptors other than
// standard input, output and error are not inherited. A failure to change into the working
// folder or to execute the program comes back as its os_error_text.
Result<void> start_detached(const ProcessSpec& spec);

}  // namespace kolvane::platform
