/*
 * Runs each Python test server as a child process and talks to it over a socket pair, one JSON
 * line per command and one JSON line per answer. ServerProcess starts the child, reads the
 * settings it prints as its first line, and serializes commands under a mutex. BucketServer and
 * FaultServer are process-wide singletons that turn each call into one such command, sending bytes
 * as base64. Both servers get the same CA folder, made once per test process, and a failure
 * carries the child's standard error in its message.
 */
#include "test_servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "files.hpp"

extern char** environ;

namespace kolvane::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The first bound covers the wait for the settings line after a start; the second covers each
// command's answer.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kCommandTimeout = std::chrono::seconds(120);

// Both servers of one test process trust the same CA, kept here until the process ends.
const std::filesystem::path& shared_ca_dir() {
  // The folder is made on the first call, which happens inside a server's construction. Because it
  // finishes first, the reverse-order rule for statics destroys it after the server statics, so it
  // outlives both children.
  static const TempFolder dir("kolvane-ca-");
  return dir.path();
}

// Owns one descriptor. reset closes it at most once because fd becomes -1 afterwards.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f = -1) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A started child is always reaped: given a few seconds to leave on its own, then killed.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A pid of 0 or below means nothing was started or the spawn failed. waitpid with WNOHANG
  // returns 0 while the child runs; any other result (the pid once it has exited, or -1) ends the
  // loop.
  ~Child() {
    if (pid <= 0) return;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Standard base64 with padding: each three bytes form a 24-bit number, read as four 6-bit alphabet
// indices. For example, "Ma" leaves rest 2, n = 0x4D6100, indices 19, 22 and 4, giving "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, so sizes below 2 cannot wrap the unsigned
  // subtraction.
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  if (const auto rest = bytes.size() - i; rest > 0) {
    auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The server's first line must carry all four fields, since at() throws when one is missing. They
// fill Settings positionally, in its member order.
r2::Settings settings_from(const json& line) {
  return r2::Settings{
      line.at("endpoint").get<std::string>(), line.at("access_key_id").get<std::string>(),
      line.at("secret_access_key").get<std::string>(), line.at("ca_file").get<std::string>()};
}

}  // namespace

// One Python server as a child: its standard input and output are one end of a socket pair
// (so a dead child gives an error, not SIGPIPE), its standard error goes to a file we show
// when it fails.
class ServerProcess {
 public:
  // Member initializers run in declaration order, so name_ is ready for state_dir_'s prefix and
  // state_dir_ is ready for stderr_path_.
  ServerProcess(std::string name, const std::string& script)
      : name_(std::move(name)),
        state_dir_("kolvane-" + name_ + "-"),
        stderr_path_(state_dir_.path() / "stderr.log") {
    // Called before the spawn so that the CA folder exists when its path is passed to the child.
    const auto& ca_dir = shared_ca_dir();
    int ends[2];
    // SOCK_CLOEXEC keeps both original ends out of the child. The dup2 actions below give it
    // copies on its standard input and output, and those copies do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    }
    control_.fd = ends[0];
    // Owned here so it is closed on every exit from the constructor, a throw included.
    FileDescriptor child_end(ends[1]);

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, child_end.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, child_end.fd, STDOUT_FILENO);
    // The spawn opens the log in the child, created or truncated, with access for the owner only.
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // -B keeps Python from writing bytecode files; the private state folder and the shared CA
    // folder are passed as options.
    std::vector<std::string> args = {
        KOLVANE_TEST_PYTHON,        "-B",       script,         "--state-dir",
        state_dir_.path().string(), "--ca-dir", ca_dir.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno, hence strerror(error).
    if (const int error = ::posix_spawn(&child_.pid, KOLVANE_TEST_PYTHON, &spawn.actions, nullptr,
                                        argv.data(), environ);
        error != 0) {
      // When the throw unwinds the members already built, the Child destructor then returns at
      // once instead of waiting on a pid that never ran; control_ closes and state_dir_ is
      // removed.
      child_.pid = -1;
      throw std::runtime_error("cannot start " KOLVANE_TEST_PYTHON " for the " + name_ +
                               " server: " + std::strerror(error));
    }
    child_end.reset();  // only the child holds its end now, so its exit reads as end of input
    // The first line the child writes is its settings JSON. If it exits or stays silent past
    // kStartTimeout, read_line throws with its stderr.
    settings_ = settings_from(json::parse(read_line(Clock::now() + kStartTimeout)));
  }

  // Members go in reverse order: the control socket closes (the server sees end of input and
  // exits), the child is reaped, then its folder is removed.
  ~ServerProcess() = default;

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const r2::Settings& settings() const { return settings_; }

  // The lock covers both the send and the read of the answer, so concurrent callers of a shared
  // server cannot take each other's answers. An answer without "ok": true throws, naming the
  // command and the server's error text.
  json command(json message) {
    std::lock_guard lock(mutex_);
    std::string line = message.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A short send
      // continues from `sent`.
      const auto n = ::send(control_.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot send to the server: " + std::string(std::strerror(errno)));
      sent += static_cast<std::size_t>(n);
    }
    json answer = json::parse(read_line(Clock::now() + kCommandTimeout));
    if (!answer.value("ok", false)) {
      throw std::runtime_error("the " + name_ + " server refused " + message.value("cmd", "") +
                               ": " + answer.value("error", std::string("(no reason)")));
    }
    return answer;
  }

 private:
  // Appends the child's whole stderr log so a failure shows why the server stopped or stalled.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("the " + name_ + " server: " + what + "\n--- its stderr ---\n" +
                             read_file(stderr_path_));
  }

  // Returns one line without its newline. Bytes after it stay in buffer_ for the next call,
  // because one recv may carry more than one line.
  std::string read_line(Clock::time_point deadline) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) fail("no answer in time");
      pollfd ready{control_.fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left));
      if (polled < 0 && errno == EINTR) continue;
      // A poll timeout loops back to the deadline check, which then fails.
      if (polled <= 0) continue;
      char chunk[65536];
      const auto n = ::recv(control_.fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // recv returning 0 means the child's end is closed, which happens once it exits.
      if (n <= 0) fail("it exited");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string name_;
  TempFolder state_dir_;
  std::filesystem::path stderr_path_;
  Child child_;
  FileDescriptor control_;
  r2::Settings settings_;
  std::string buffer_;
  std::mutex mutex_;
};

BucketServer::BucketServer()
    : process_(
          std::make_unique<ServerProcess>("bucket", KOLVANE_TEST_SUPPORT_DIR "/s3_server.py")) {}
BucketServer::~BucketServer() = default;

// Started on the first call. The static is destroyed at process exit, which closes the socket and
// reaps the child.
BucketServer& BucketServer::shared() {
  static BucketServer server;
  return server;
}

r2::Settings BucketServer::settings() const { return process_->settings(); }
void BucketServer::reset() { process_->command({{"cmd", "reset"}}); }
void BucketServer::put(std::string_view key, std::string_view bytes) {
  // Bytes travel as base64 inside the JSON line, so any byte value, newline included, arrives
  // unchanged.
  process_->command({{"cmd", "put"}, {"key", key}, {"data_base64", base64(bytes)}});
}
void BucketServer::put_many(const std::vector<std::pair<std::string, std::string>>& objects) {
  json list = json::array();
  // Each object becomes a two-element [key, base64] array.
  for (const auto& [key, bytes] : objects) list.push_back({key, base64(bytes)});
  process_->command({{"cmd", "put_many"}, {"objects", std::move(list)}});
}
void BucketServer::put_file(std::string_view key, const std::filesystem::path& path) {
  // The server opens the file itself from this absolute path, so its bytes never cross the socket.
  process_->command(
      {{"cmd", "put"}, {"key", key}, {"path", std::filesystem::absolute(path).string()}});
}
void BucketServer::remove(std::string_view key) {
  process_->command({{"cmd", "delete"}, {"key", key}});
}
std::vector<std::string> BucketServer::requests() {
  return process_->command({{"cmd", "requests"}}).at("requests").get<std::vector<std::string>>();
}
void BucketServer::clear_requests() { process_->command({{"cmd", "clear_requests"}}); }
void BucketServer::set_delay_ms(int ms) {
  process_->command({{"cmd", "set_delay_ms"}, {"ms", ms}});
}
int BucketServer::connections() {
  return process_->command({{"cmd", "connections"}}).at("connections").get<int>();
}

FaultServer::FaultServer()
    : process_(
          std::make_unique<ServerProcess>("fault", KOLVANE_TEST_SUPPORT_DIR "/fault_server.py")) {}
FaultServer::~FaultServer() = default;

FaultServer& FaultServer::shared() {
  static FaultServer server;
  return server;
}

r2::Settings FaultServer::settings() const { return process_->settings(); }

r2::Settings FaultServer::settings(FaultListener listener) {
  // Any listener other than silent or other_host is sent as untrusted_ca.
  const char* kind = listener == FaultListener::silent       ? "silent"
                     : listener == FaultListener::other_host ? "other_host"
                                                             : "untrusted_ca";
  // Keys and CA file come from the main settings; only the endpoint is replaced, with the one the
  // server answers.
  r2::Settings settings = process_->settings();
  settings.endpoint =
      process_->command({{"cmd", "listener"}, {"kind", kind}}).at("endpoint").get<std::string>();
  return settings;
}

void FaultServer::route(std::string path, std::vector<FaultResponse> responses) {
  json list = json::array();
  for (const auto& response : responses) {
    json chunks = json::array();
    for (const auto& chunk : response.chunks) chunks.push_back(base64(chunk));
    json headers = json::array();
    for (const auto& [name, value] : response.headers) headers.push_back({name, value});
    // Fields that are always present go first. Each optional one is added only when set, so
    // otherwise the server's own default applies.
    json item = {{"status", response.status},
                 {"headers", headers},
                 {"chunks_base64", chunks},
                 {"chunk_delay_ms", response.chunk_delay_ms},
                 {"content_length", response.content_length},
                 {"chunked", response.chunked}};
    if (response.reason) item["reason"] = *response.reason;
    if (response.declared_length) item["declared_length"] = *response.declared_length;
    if (response.cut_after) item["cut_after"] = *response.cut_after;
    if (response.hold_before_head) item["hold_before_head"] = true;
    if (response.hold_after) item["hold_after"] = *response.hold_after;
    list.push_back(std::move(item));
  }
  process_->command({{"cmd", "route"}, {"path", std::move(path)}, {"responses", std::move(list)}});
}

void FaultServer::reset() { process_->command({{"cmd", "reset"}}); }

std::vector<FaultServer::Request> FaultServer::requests() {
  std::vector<Request> out;
  const json answer = process_->command({{"cmd", "requests"}});
  for (const auto& item : answer.at("requests")) {
    // Headers arrive as [name, value] arrays and are kept in the order, and with the repeats, the
    // server recorded.
    Request request{item.at("method").get<std::string>(), item.at("target").get<std::string>(), {}};
    for (const auto& header : item.at("headers")) {
      request.headers.emplace_back(header.at(0).get<std::string>(),
                                   header.at(1).get<std::string>());
    }
    out.push_back(std::move(request));
  }
  return out;
}

int FaultServer::connections() {
  return process_->command({{"cmd", "connections"}}).at("connections").get<int>();
}

// Each of these counters is its own command, so two of them read one after another may come from
// different moments.
int FaultServer::open_connections() {
  return process_->command({{"cmd", "connections"}}).at("open").get<int>();
}

int FaultServer::peak_open_connections() {
  return process_->command({{"cmd", "connections"}}).at("peak_open").get<int>();
}

}  // namespace kolvane::testing
