/*
 * Resolves per-user folders, checks and changes files, takes folder locks, raises the open-file
 * limit and starts programs detached, all through POSIX calls, with each failure turned into
 * os_error_text. The soft open-file limit seen by the first raise_open_file_limit call is kept in
 * one mutex-guarded static, and start_detached gives it back to each child, so it only restores
 * anything once that call has run. start_detached prepares all child data before forking twice,
 * and the grandchild reports an exec or chdir errno through a close-on-exec pipe whose end of file
 * means success.
 */
#include "platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace kolvane::platform {
namespace {

// Holds the soft limit found by the first raise_open_file_limit call; the mutex guards that single
// write and every read of it.
struct RememberedLimit {
  std::mutex mutex;
  std::optional<rlim_t> soft;
};
// A function-local static, built on first use with thread-safe initialisation.
RememberedLimit& remembered_limit() {
  static RememberedLimit limit;
  return limit;
}

bool names_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Reports errno through the pipe and ends the child; only async-signal-safe calls.
[[noreturn]] void report_and_exit(int pipe_fd, int error_number) {
  const char* bytes = reinterpret_cast<const char*>(&error_number);
  std::size_t written = 0;
  // A short write continues from where it stopped and EINTR retries; any other failure, or a
  // zero-byte write, ends the attempt.
  while (written < sizeof error_number) {
    const ssize_t n = ::write(pipe_fd, bytes + written, sizeof error_number - written);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  // Resetting to the descriptor already held must not close it, or the object would keep a closed
  // number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // This is the GNU form, which may return a static string instead of filling `buffer`, so the
  // text is read through `message`.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

// Example: ("rel", "/home/u") skips the relative value and gives "/home/u/.local/share"; (null,
// "/") gives "/.local/share" because the trailing slash is not doubled.
std::optional<std::filesystem::path> local_data_dir_from(const char* xdg_data_home,
                                                         const char* home) {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return std::filesystem::path(xdg_data_home);
  }
  if (home != nullptr && home[0] == '/') {
    std::string base = home;
    // `base` is never empty here, since home[0] is '/'.
    if (base.back() != '/') base += '/';
    return std::filesystem::path(base + ".local/share");
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir() {
  return local_data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<FileStatus> file_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStatus status;
  status.is_regular = S_ISREG(info.st_mode);
  status.is_directory = S_ISDIR(info.st_mode);
  status.size = static_cast<std::uint64_t>(info.st_size);
  return status;
}

bool is_file(const std::filesystem::path& path) {
  const auto status = file_status(path);
  return status && status->is_regular;
}

Result<void> create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // Example for "a/b/c" with only "a" present: mkdir fails with ENOENT, "a/b" is made recursively,
  // then "a/b/c" is tried again.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error_number = errno;
  if (error_number == ENOENT) {
    const auto parent = path.parent_path();
    // The parent test stops the recursion at a root or a single-component relative path.
    if (!parent.empty() && parent != path) {
      if (auto made = create_folders(parent); !made) return made;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      error_number = errno;
    }
  }
  // Someone else (or an earlier run) made it: that is what was wanted.
  if (names_directory(path)) return {};
  // The error reported is from the last mkdir attempt, not from the recursive parent call.
  return fail(os_error_text(error_number));
}

Result<FolderLock> lock_folder(const std::filesystem::path& folder) {
  // O_DIRECTORY makes a path naming a non-folder fail here instead of being locked.
  const int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return fail(os_error_text(errno));
  FolderLock lock{UniqueFd(raw)};
  // flock blocks until the lock is free; a signal interrupting the wait just restarts it.
  while (::flock(lock.fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return lock;
}

bool remove_file(const std::filesystem::path& path) {
  // ENOENT counts as success, so removing a missing file returns true.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

Result<void> add_user_execute(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if ((info.st_mode & S_IXUSR) != 0) return {};
  // Masking with 07777 keeps the permission and setuid, setgid and sticky bits and drops the
  // file-type bits that chmod does not take.
  if (::chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> find_program(
    std::string_view name, const std::optional<std::filesystem::path>& first_dir,
    std::string_view search_path) {
  // A name containing '/' is a path, not something to look up, so it is refused.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  if (first_dir && !first_dir->empty()) {
    auto candidate = *first_dir / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  // Example: "/bin::/usr/bin" yields "/bin", "" (skipped) and "/usr/bin"; an empty search path
  // yields one empty entry and ends.
  while (true) {
    const auto colon = search_path.find(':');
    const auto entry = search_path.substr(0, colon);
    if (!entry.empty()) {
      auto candidate = std::filesystem::path(std::string(entry)) / std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<void> raise_open_file_limit() {
  auto& remembered = remembered_limit();
  std::lock_guard lock(remembered.mutex);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(os_error_text(errno));
  // A second call would find the raised limit: only the first one knows the original.
  if (!remembered.soft) remembered.soft = limit.rlim_cur;
  // Already at the hard limit: there is nothing to raise.
  if (limit.rlim_cur == limit.rlim_max) return {};
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(os_error_text(errno));
  return {};
}

std::optional<std::uint64_t> original_open_file_limit() {
  auto& remembered = remembered_limit();
  std::lock_guard lock(remembered.mutex);
  if (!remembered.soft) return std::nullopt;
  return static_cast<std::uint64_t>(*remembered.soft);
}

std::vector<std::string> child_environment(const char* const* environment) {
  std::vector<std::string> kept;
  // A null environment yields an empty list.
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry = *environment;
    if (!entry.starts_with(kWithheldVariablePrefix)) kept.emplace_back(entry);
  }
  return kept;
}

void remove_withheld_variables() {
  // Names first: unsetenv moves the entries that the loop would still walk.
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with(kWithheldVariablePrefix))
      names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

Result<void> start_detached(const ProcessSpec& spec) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> args;
  args.push_back(spec.program.string());
  args.insert(args.end(), spec.arguments.begin(), spec.arguments.end());
  const std::string working_dir = spec.working_dir ? spec.working_dir->string() : std::string();
  for (const auto& text : args) {
    if (text.find('\0') != std::string::npos) {
      return fail("the program or an argument contains a NUL character");
    }
  }
  if (working_dir.find('\0') != std::string::npos) {
    return fail("the working folder contains a NUL character");
  }
  std::vector<char*> argv;
  for (auto& text : args) argv.push_back(text.data());
  argv.push_back(nullptr);
  auto environment = child_environment(environ);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The hard limit stays as it is; only the soft one goes back to what the loader started with.
  std::optional<rlimit> open_file_limit;
  if (const auto original = original_open_file_limit()) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      // The child cannot have a soft limit above the current hard one, so the remembered value is
      // capped by it.
      limit.rlim_cur = std::min(static_cast<rlim_t>(*original), limit.rlim_max);
      open_file_limit = limit;
    }
  }
  const bool change_dir = spec.working_dir.has_value();
  const bool new_session = spec.new_session;
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  // Caps the fallback descriptor loop below at 65536 iterations.
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  int fds[2];
  // Close-on-exec lets a successful execve close the grandchild's write end, which is what the
  // parent's read sees as end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const pid_t child = ::fork();
  if (child < 0) return fail(os_error_text(errno));
  if (child == 0) {
    // The second fork lets the intermediate child exit at once, so the parent only waits for a
    // process that ends immediately.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(fds[1], errno);
    if (grandchild > 0) ::_exit(0);
    // The grandchild is adopted by init once its parent is gone: nobody needs to wait for it.
    if (new_session) ::setsid();
    // The signal mask and ignored dispositions survive execve, so they are reset to defaults
    // first.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (change_dir && ::chdir(working_dir.c_str()) != 0) report_and_exit(fds[1], errno);
    if (open_file_limit) ::setrlimit(RLIMIT_NOFILE, &*open_file_limit);
    // Sockets and files of the loader must not live on in the started program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Fallback when close_range is unavailable: marks each descriptor from 3 up to max_fd
      // close-on-exec one at a time.
      for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(argv[0], argv.data(), envp.data());
    report_and_exit(fds[1], errno);
  }

  // The parent must drop its own write end; otherwise the read below would never reach end of
  // file.
  write_end.reset();
  int status = 0;
  // Reaps the intermediate child, which exits right after the second fork.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  std::size_t received = 0;
  char* bytes = reinterpret_cast<char*>(&child_error);
  // Reads until a whole errno has arrived or the pipe reaches end of file.
  while (received < sizeof child_error) {
    const ssize_t n = ::read(read_end.get(), bytes + received, sizeof child_error - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  // End of file without a report: the exec succeeded and closed the pipe.
  if (received == sizeof child_error) return fail(os_error_text(child_error));
  return {};
}

}  // namespace kolvane::platform
