#pragma once
// Runs kolvane-headless as a child process and talks to it one JSON message a line.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kolvane::testing {

class HeadlessProcess {
 public:
  explicit HeadlessProcess(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), KOLVANE_HEADLESS_PATH);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    for (auto& extra : env) environment.push_back(extra);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    to_child_ = in[1];
    from_child_ = out[0];
  }

  ~HeadlessProcess() {
    close_input();
    if (pid_ > 0) wait();
    if (from_child_ >= 0) close(from_child_);
  }

  void send_line(const std::string& line) {
    std::string text = line + "\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to child failed");
    }
  }

  // Sends an invoke and returns its id.
  long long invoke(const std::string& cmd,
                   nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    long long id = next_id_++;
    commands_[id] = cmd;
    send_line(nlohmann::ordered_json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}
                  .dump());
    return id;
  }

  // The next message's text, or nothing at the end of output or after a long silence
  // (a guard against a hang, not a measure of speed).
  std::optional<std::string> next_line() {
    while (true) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      pollfd fd{from_child_, POLLIN, 0};
      if (poll(&fd, 1, kSilenceLimitMs) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::optional<nlohmann::ordered_json> next_message() {
    auto line = next_line();
    if (!line) return std::nullopt;
    return nlohmann::ordered_json::parse(*line);
  }

  // Reads until the answer to `id` arrives; messages read on the way are kept in `seen`.
  nlohmann::ordered_json answer(long long id) {
    for (auto it = seen.begin(); it != seen.end(); ++it) {
      if ((*it)["kind"] == "answer" && (*it)["id"] == id) {
        auto found = *it;
        seen.erase(it);
        return found;
      }
    }
    while (auto message = next_message()) {
      if ((*message)["kind"] == "answer" && (*message)["id"] == id) return *message;
      seen.push_back(*message);
    }
    const auto command = commands_.find(id);
    throw std::runtime_error("no answer to " +
                             (command == commands_.end() ? "" : command->second + " ") + "(id " +
                             std::to_string(id) + "): the loader ended or stayed silent for " +
                             std::to_string(kSilenceLimitMs / 1000) + " s");
  }

  void close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  // The exit status, or -1 when it did not exit normally. One that has not ended after the
  // silence limit is killed, so that a loader whose main thread hangs fails its test instead
  // of hanging it.
  int wait() {
    int status = 0;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSilenceLimitMs);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::deque<nlohmann::ordered_json> seen;

 private:
  // How long a test waits for a message or for the end (a guard, not a measure of speed).
  static constexpr int kSilenceLimitMs = 30000;

  std::map<long long, std::string> commands_;  // by call id
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  std::string buffer_;
  long long next_id_ = 1;
};

}  // namespace kolvane::testing
