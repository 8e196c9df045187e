// Object storage client benchmarks against a local TLS server (bench/r2/run.sh starts nginx).
// Prints figures and ratios against reference runs made in the same run; asserts nothing.
//
// bench_r2 ENDPOINT CA_FILE ACCESS_LOG WORK_DIR [connections|info|download]...
//   ENDPOINT   host:port serving /loaders/big.bin (1 GiB), /loaders/<f>/info.json after 100 ms,
//              and 200 "ok" for any other path
//   ACCESS_LOG nginx access log whose lines start with "$connection $request_uri"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "r2/client.hpp"

// Declared here because posix_spawnp below passes the current environment on to curl.
extern char** environ;

namespace {

using namespace kolvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Each download section measures this many rounds of curl and of the client, and reports both the
// median and the best of them.
constexpr int kRounds = 5;

// Takes a copy, so sorting leaves the caller's order alone; with an even count it returns the
// upper of the two middle values (four times give the third smallest). The vector must not be
// empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The fastest of the times; the vector must not be empty.
double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads a line such as "VmRSS:    51200 kB"; stol skips the spaces and stops at " kB", giving
// 51200. Returns -1 when the field is absent.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Lets VmHWM measure the peak of what follows only.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Exits on failure, so every benchmark can use the client without checking.
r2::HttpClientPtr new_client(const r2::Settings& settings) {
  auto client = r2::make_http_client(settings);
  if (!client) {
    std::cerr << "client: " << client.error() << "\n";
    std::exit(1);
  }
  return *client;
}

// Times the whole curl process from spawn to exit, its start-up and TLS handshake included. --fail
// turns an HTTP error into a non-zero exit, which ends the program like a failed spawn.
double run_curl_command(const std::string& url, const std::string& ca_file,
                        const fs::path& output) {
  std::vector<std::string> args{"curl",  "--silent", "--show-error",  "--fail", "--cacert",
                                ca_file, "--output", output.string(), url};
  // posix_spawnp needs mutable, null-terminated char pointers; they point into `args`, which must
  // outlive the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start curl\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "curl failed\n";
    std::exit(1);
  }
  return elapsed;
}

// Each round runs curl first and then the client. Both outputs are removed after each round, so
// every round writes a new file. One client serves all the rounds.
void bench_download(const r2::Settings& settings, const fs::path& work_dir) {
  const fs::path ours = work_dir / "ours" / "big.bin";
  const fs::path theirs = work_dir / "theirs.bin";
  const std::string url = "https://" + settings.endpoint + "/loaders/big.bin";
  auto client = new_client(settings);
  std::vector<double> ours_s;
  std::vector<double> curl_s;
  // The largest peak growth of any round, in KiB.
  long worst_growth_kib = 0;
  // Set by the progress callback to the last reported count. It is the size used for MiB/s, so it
  // stays 0 if no progress is ever reported.
  std::uint64_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    curl_s.push_back(run_curl_command(url, settings.ca_file, theirs));
    fs::remove(theirs);

    // The baseline is read before the peak is reset. Clearing with "5" sets VmHWM back to the
    // current RSS, so VmHWM afterwards is the peak of the download alone.
    const long rss_before = status_kib("VmRSS");
    reset_peak_rss();
    const auto start = Clock::now();
    auto done = r2::download_object(*client, "big.bin", ours,
                                    r2::ProgressThrottle([&](auto d, auto) { bytes = d; }));
    const double elapsed = seconds_since(start);
    if (!done) {
      std::cerr << "download: " << done.error() << "\n";
      std::exit(1);
    }
    // For example, 50000 KiB before and a peak of 58192 KiB give 8192 KiB, which prints as 8.00
    // MiB.
    worst_growth_kib = std::max(worst_growth_kib, status_kib("VmHWM") - rss_before);
    ours_s.push_back(elapsed);
    fs::remove(ours);
  }
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  // Read after all rounds on the shared client, so the handshake count covers every round's
  // download.
  const auto stats = r2::connection_stats(*client);
  // Time ratios are inverted into speed ratios: curl at 2.0 s against ours at 1.6 s prints 1.25,
  // which is within the target.
  std::printf(
      "download %.0f MiB (%d rounds): ours median %.0f MiB/s (best %.0f), curl command median "
      "%.0f MiB/s (best %.0f); ratio ours/curl median %.2f (best %.2f), target >= 1.00 %s; "
      "%llu connection(s) opened\n",
      mib, kRounds, mib / median(ours_s), mib / best(ours_s), mib / median(curl_s),
      mib / best(curl_s), median(curl_s) / median(ours_s), best(curl_s) / best(ours_s),
      median(curl_s) >= median(ours_s) ? "within" : "BELOW",
      static_cast<unsigned long long>(stats.tls_handshakes));
  std::printf("download peak resident growth: %.2f MiB (want <= 8)\n",
              static_cast<double>(worst_growth_kib) / 1024.0);
}

// Makes 20 sequential requests under a path unique to this process, then counts the distinct
// connection ids the server logged for them. Keep-alive reuse should show a single id.
void bench_connections(const r2::Settings& settings, const std::string& access_log) {
  auto client = new_client(settings);
  const std::string marker = "seq-" + std::to_string(getpid());
  for (int i = 0; i < 20; ++i) {
    auto bytes = r2::get_object(*client, marker + "/" + std::to_string(i));
    if (!bytes) {
      std::cerr << "request: " << bytes.error() << "\n";
      std::exit(1);
    }
  }
  std::ifstream log(access_log);
  std::set<std::string> connections;
  int requests = 0;
  std::string line;
  while (std::getline(log, line)) {
    // Only this run's requests carry the marker in their path; all other log lines are skipped.
    if (line.find("/loaders/" + marker + "/") == std::string::npos) continue;
    ++requests;
    // The connection id is the log line's first field, which ends at the first space.
    connections.insert(line.substr(0, line.find(' ')));
  }
  std::printf("sequential requests: %d, TLS connections at the server: %zu (want 1)\n", requests,
              connections.size());
}

// Three states of the client: cold (a new client), after one request (its TLS session can be
// resumed by new connections) and warm (the same reads have just run, so their connections are
// idle in the pool). One read against 200 at once, each measured in its state.
void bench_info_files(const r2::Settings& settings) {
  constexpr int kInfoRounds = 7;
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("f" + std::to_string(i));
  const std::vector<std::string> one{"f0"};
  enum class State { cold, after_request, warm };
  struct Case {
    State state;
    const char* name;
    double target;
  };
  const Case cases[] = {{State::cold, "cold client", 3.0},
                        {State::after_request, "after one request", 3.0},
                        {State::warm, "warm pool", 1.5}};
  for (const auto& c : cases) {
    std::vector<double> ones;
    std::vector<double> manys;
    r2::ConnectionStats opened_by_many{};
    std::size_t answered = 0;
    for (int round = 0; round < kInfoRounds; ++round) {
      // Within each round the single read and the 200 reads take turns. Each gets a new client, so
      // the chosen state is rebuilt for every measurement.
      for (bool single : {true, false}) {
        const auto& folders = single ? one : many;
        auto client = new_client(settings);
        // One unrelated request first, so the timed reads can resume its TLS session.
        if (c.state == State::after_request && !r2::get_object(*client, "warm-up")) {
          std::cerr << "warm-up request failed\n";
          std::exit(1);
        }
        // The same reads run untimed first, so the timed run finds their connections idle in the
        // pool.
        if (c.state == State::warm && !r2::fetch_info_files(*client, folders)) {
          std::cerr << "warm-up reads failed\n";
          std::exit(1);
        }
        // Taken just before the timed call, so the differences below count only that call's
        // handshakes.
        const auto before = r2::connection_stats(*client);
        const auto start = Clock::now();
        auto infos = r2::fetch_info_files(*client, folders);
        const double elapsed = seconds_since(start);
        if (!infos) {
          std::cerr << "info files: " << infos.error() << "\n";
          std::exit(1);
        }
        (single ? ones : manys).push_back(elapsed);
        // Only the 200 reads record connection figures and how many infos came back with bytes.
        // The last round's values are the ones printed.
        if (!single) {
          const auto after = r2::connection_stats(*client);
          opened_by_many.tls_handshakes = after.tls_handshakes - before.tls_handshakes;
          opened_by_many.tls_resumed = after.tls_resumed - before.tls_resumed;
          answered = static_cast<std::size_t>(std::count_if(
              infos->begin(), infos->end(), [](const auto& info) { return info.bytes; }));
        }
      }
    }
    // For example, 20 ms for one read and 45 ms for 200 give 2.25, which is within the cold target
    // of 3.0.
    const double ratio = median(manys) / median(ones);
    std::printf(
        "info files, %s: 1 read median %.1f ms (best %.1f), 200 reads at once median %.1f ms "
        "(best %.1f, %zu answered); ratio %.2f (best %.2f), target <= %.1f %s; 200 reads opened "
        "%llu connections, %llu sessions resumed\n",
        c.name, median(ones) * 1000, best(ones) * 1000, median(manys) * 1000, best(manys) * 1000,
        answered, ratio, best(manys) / best(ones), c.target, ratio <= c.target ? "within" : "ABOVE",
        static_cast<unsigned long long>(opened_by_many.tls_handshakes),
        static_cast<unsigned long long>(opened_by_many.tls_resumed));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr
        << "usage: bench_r2 ENDPOINT CA_FILE ACCESS_LOG WORK_DIR [connections|info|download]...\n";
    return 2;
  }
  // Section names follow the four fixed arguments. With none given, every section runs, in the
  // order connections, info, download.
  std::set<std::string> sections(argv + 5, argv + argc);
  auto wanted = [&](const char* name) { return sections.empty() || sections.contains(name); };
  // Fixed credentials; the local test server is not given them anywhere in this code.
  const r2::Settings settings{.endpoint = argv[1],
                              .access_key_id = "bench",
                              .secret_access_key = "bench",
                              .ca_file = argv[2]};
  if (wanted("connections")) bench_connections(settings, argv[3]);
  if (wanted("info")) bench_info_files(settings);
  if (wanted("download")) bench_download(settings, argv[4]);
  return 0;
}
