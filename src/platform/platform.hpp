#pragma once
// The operating-system layer: the per-user data folder, file status, folder creation and
// locking, the open-file limit, program lookup, detached program start and the system's error
// texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kolvane::platform {

// Owns a file descriptor and closes it when it goes; -1 holds none. Moved from, it holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes the one held (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Gives the descriptor up unclosed, for a caller that must see the error of close().
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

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

// An exclusive advisory lock (flock) on a folder, released when this is destroyed. Each holder
// opens the folder anew, so threads of one process take turns just as processes do.
struct FolderLock {
  UniqueFd fd;
};
// Waits until the lock on the existing folder is ours.
Result<FolderLock> lock_folder(const std::filesystem::path& folder);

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

// Raises the soft limit on open files to the hard limit. The soft limit that the first call
// found is remembered: start_detached gives it back to every program it starts.
Result<void> raise_open_file_limit();
// That remembered soft limit; nothing before the first call.
std::optional<std::uint64_t> original_open_file_limit();

// Variables that no started program sees: the bucket settings, secret key included.
inline constexpr std::string_view kWithheldVariablePrefix = "KOLVANE_R2_";

// The "NAME=value" entries of `environment` (null-terminated, like environ) in order, without
// those whose name begins with kWithheldVariablePrefix.
std::vector<std::string> child_environment(const char* const* environment);

// Removes every variable whose name begins with kWithheldVariablePrefix from this process's
// environment, so that nothing started later, by us or by a library, can inherit one. Changing
// the environment races with every other thread: call it before any thread starts.
void remove_withheld_variables();

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after argv[0], which is the program path
  std::optional<std::filesystem::path> working_dir;
  bool new_session = false;  // own session and process group (setsid)
};

// Starts the program and returns once it runs (or failed to), never waiting for it to end.
// It is reparented away from this process, so it leaves no zombie; descriptors other than
// standard input, output and error are not inherited; its environment is child_environment of
// ours and its soft open-file limit the remembered original one. A failure to change into the
// working folder or to execute the program comes back as its os_error_text.
Result<void> start_detached(const ProcessSpec& spec);

}  // namespace kolvane::platform
