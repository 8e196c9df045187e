// Benchmarks of the catalogue and the installer, each printed beside a reference made in the
// same process run:
//   list_products       1,000 folders (one listing page), the same with half of them lacking
//                       "info.json", and 3,000 folders (three pages), none with a root entry, 50 ms
//                       added to every request, each against its floor: the listing pages, the
//                       root file and the rounds of folder files one after another, rounds being
//                       the folders over the connection budget rounded up, plus two round trips
//                       of handshakes for a new client (target: at most 1.2 x the floor); beside
//                       each, the connections the call opened and the TLS sessions they resumed;
//   sequential          the 1,000 information files read one after another, against the same
//                       files read by list_products;
//   install_and_launch  500 files of 4 KiB, against the curl command fetching the same objects
//                       one after another over one connection (SigV4-signed by curl).
// Usage: bench_commands [list_products] [sequential] [install_and_launch]   (default: all)
// With KOLVANE_BENCH_ENDPOINT, KOLVANE_BENCH_ENDPOINT_HALF, KOLVANE_BENCH_ENDPOINT_3000 and
// KOLVANE_BENCH_CA set (run.sh does), list_products runs against that server (nginx serving the
// same layout with the delay) instead of the test bucket, whose own work per request dominates
// at a thousand requests in flight.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands/installer.hpp"
#include "commands/product_list.hpp"
#include "r2/client.hpp"
#include "r2/connection_pool.hpp"
#include "support/files.hpp"
#include "support/test_servers.hpp"

namespace {

using namespace kolvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

AppState make_state(const r2::Settings& settings) {
  auto client = r2::make_http_client(settings);
  if (!client) {
    std::cerr << "client: " << client.error() << "\n";
    std::exit(1);
  }
  return AppState{*client};
}

struct ListServer {
  r2::Settings settings;
  std::function<void(int)> set_delay_ms;
  std::function<std::size_t()> listing_pages;  // since the last reset of its log
  std::function<void()> clear_log;
};

std::string folder_name(int i) {
  char folder[16];
  std::snprintf(folder, sizeof folder, "p%04d", i);
  return folder;
}

// Odd folders lack their information file when `half_lacking`.
ListServer test_bucket_with_folders(int folders, bool half_lacking) {
  auto& bucket = testing::BucketServer::shared();
  bucket.reset();
  bucket.put("info.json", R"({"products":{}})");
  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < folders; ++i) {
    const std::string folder = folder_name(i);
    const std::string key =
        half_lacking && i % 2 == 1 ? folder + "/1.0.exe" : folder + "/info.json";
    objects.emplace_back(
        key, R"({"name":"Product )" + folder + R"(","order":)" + std::to_string(folders - i) + "}");
  }
  bucket.put_many(objects);
  return {bucket.settings(), [&bucket](int ms) { bucket.set_delay_ms(ms); },
          [&bucket] {
            std::size_t pages = 0;
            for (const auto& request : bucket.requests()) {
              pages += request.find("delimiter=") != std::string::npos ? 1 : 0;
            }
            return pages;
          },
          [&bucket] { bucket.clear_requests(); }};
}

// The server of run.sh: its delay is fixed in its configuration, and so is its listing under
// each endpoint.
ListServer server_from_environment(const char* endpoint, const char* ca_file, std::size_t pages) {
  r2::Settings settings{endpoint, "bench", "bench-secret", ca_file};
  return {settings, [](int) {}, [pages] { return pages; }, [] {}};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct ListCase {
  const char* name;
  const char* endpoint_variable;  // run.sh's server for this layout
  int folders = 0;
  std::size_t pages = 0;  // listing pages of run.sh's server
  bool half_lacking = false;
  bool cold = false;  // each call on a new client
};

// list_products over the case's folders, each request delayed by 50 ms, against its floor; the
// median time, or nothing when a call failed.
std::optional<double> bench_list_products(const ListCase& c, std::vector<std::string>* ids) {
  constexpr int kDelayMs = 50;
  constexpr int kRuns = 5;
  constexpr double kTarget = 1.2;
  const char* endpoint = std::getenv(c.endpoint_variable);
  const char* ca_file = std::getenv("KOLVANE_BENCH_CA");
  const bool external = endpoint != nullptr && ca_file != nullptr;
  const ListServer server = external ? server_from_environment(endpoint, ca_file, c.pages)
                                     : test_bucket_with_folders(c.folders, c.half_lacking);
  auto state = make_state(server.settings);
  auto call = [&](const AppState& on) -> bool {
    auto products = list_products(on);
    if (!products || products->size() != static_cast<std::size_t>(c.folders)) {
      std::cerr << "list_products (" << c.name
                << ") failed: " << (products ? "wrong count" : products.error()) << "\n";
      return false;
    }
    if (ids && ids->empty()) {
      for (const auto& product : *products) ids->push_back(product.id);
    }
    return true;
  };
  // Warm-up: the connections are made and the code paths are touched once.
  if (!call(state)) return std::nullopt;

  server.set_delay_ms(kDelayMs);
  std::vector<double> walls;
  std::uint64_t opened = 0;
  std::uint64_t resumed = 0;
  std::size_t listed_pages = 0;
  for (int run = 0; run < kRuns; ++run) {
    if (c.cold) state = make_state(server.settings);
    const auto before = r2::connection_stats(*state.client);
    server.clear_log();
    const auto start = Clock::now();
    if (!call(state)) return std::nullopt;
    walls.push_back(ms_since(start));
    const auto after = r2::connection_stats(*state.client);
    opened += after.tls_handshakes - before.tls_handshakes;
    resumed += after.tls_resumed - before.tls_resumed;
    listed_pages = server.listing_pages();
  }
  server.set_delay_ms(0);
  const std::size_t budget = r2::connection_budget();
  const std::size_t rounds = (static_cast<std::size_t>(c.folders) + budget - 1) / budget;
  const std::size_t handshakes = c.cold ? 2 : 0;
  const double floor = static_cast<double>(listed_pages + 1 + rounds + handshakes) * kDelayMs;
  const double wall = median(walls);
  const double best = *std::min_element(walls.begin(), walls.end());
  std::printf(
      "list_products, %s: median of %d %.1f ms (best %.1f ms); floor (%zu page(s) + 1 + %zu "
      "round(s)%s) x %d ms = %.0f ms; ratio %.2f (best %.2f), target %.2f %s; per call %.0f "
      "connections opened, %.0f sessions resumed\n",
      c.name, kRuns, wall, best, listed_pages, rounds, c.cold ? " + 2 handshakes" : "", kDelayMs,
      floor, wall / floor, best / floor, kTarget, wall <= kTarget * floor ? "within" : "ABOVE",
      static_cast<double>(opened) / kRuns, static_cast<double>(resumed) / kRuns);
  return wall;
}

int bench_list_products() {
  const ListCase cases[] = {
      {"1,000 folders, warm", "KOLVANE_BENCH_ENDPOINT", 1000, 1, false, false},
      {"1,000 folders, cold", "KOLVANE_BENCH_ENDPOINT", 1000, 1, false, true},
      {"1,000 folders, half without info.json, warm", "KOLVANE_BENCH_ENDPOINT_HALF", 1000, 1, true,
       false},
      {"1,000 folders, half without info.json, cold", "KOLVANE_BENCH_ENDPOINT_HALF", 1000, 1, true,
       true},
      {"3,000 folders, warm", "KOLVANE_BENCH_ENDPOINT_3000", 3000, 3, false, false},
  };
  std::printf("list_products: 50 ms per request, connection budget %zu, server: %s\n",
              r2::connection_budget(),
              std::getenv("KOLVANE_BENCH_ENDPOINT") ? "nginx (run.sh)" : "test bucket (moto)");
  int status = 0;
  // KOLVANE_BENCH_CASE picks one case by its name, for profiling.
  const char* only = std::getenv("KOLVANE_BENCH_CASE");
  for (const auto& c : cases) {
    if (only && std::string(c.name) != only) continue;
    status |= bench_list_products(c, nullptr) ? 0 : 1;
  }
  return status;
}

// The information files of 1,000 folders read one after another, against list_products.
int bench_sequential() {
  std::vector<std::string> ids;
  const ListCase c{"1,000 folders, warm", "KOLVANE_BENCH_ENDPOINT", 1000, 1, false, false};
  const auto wall = bench_list_products(c, &ids);
  if (!wall) return 1;
  const char* endpoint = std::getenv(c.endpoint_variable);
  const char* ca_file = std::getenv("KOLVANE_BENCH_CA");
  const ListServer server = endpoint && ca_file ? server_from_environment(endpoint, ca_file, 1)
                                                : test_bucket_with_folders(c.folders, false);
  const auto state = make_state(server.settings);
  server.set_delay_ms(50);
  const auto sequential_start = Clock::now();
  for (const auto& id : ids) {
    if (!r2::get_object(*state.client, id + "/info.json")) {
      std::cerr << "sequential read of " << id << "/info.json failed\n";
      return 1;
    }
  }
  const double one_by_one = ms_since(sequential_start);
  server.set_delay_ms(0);
  std::printf(
      "sequential reads of the same 1,000 files %.1f ms, ratio sequential/list_products %.1f\n",
      one_by_one, one_by_one / *wall);
  return 0;
}

// Runs the command and returns its exit status.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int bench_install_and_launch() {
  constexpr int kFiles = 500;
  constexpr std::size_t kSize = 4096;
  constexpr int kRounds = 5;
  auto& bucket = testing::BucketServer::shared();
  bucket.reset();
  std::vector<std::string> keys;
  std::string program = "#!/bin/sh\nexit 0\n";
  program.resize(kSize, '#');
  bucket.put("bench/1.0.exe", program);
  keys.push_back("bench/1.0.exe");
  for (int i = 1; i < kFiles; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "bench/data/%03d.bin", i);
    bucket.put(key, std::string(kSize, static_cast<char>('a' + i % 26)));
    keys.push_back(key);
  }
  const auto settings = bucket.settings();
  const auto state = make_state(settings);

  const testing::TempFolder work("kolvane-bench-");
  // The signing keys go into curl's config file rather than its command line.
  const auto config = work.path() / "curl.conf";
  {
    std::ofstream out(config);
    out << "silent\nshow-error\nfail\nfail-early\n";
    out << "aws-sigv4 = \"aws:amz:auto:s3\"\n";
    // This curl does not add the payload hash that S3 signatures need; give it the empty one.
    out << "header = \"x-amz-content-sha256: "
           "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n";
    out << "user = \"" << settings.access_key_id << ":" << settings.secret_access_key << "\"\n";
    out << "cacert = \"" << settings.ca_file << "\"\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      out << "url = \"https://" << settings.endpoint << "/loaders/" << keys[i] << "\"\n";
      out << "output = \"" << (work.path() / "curl" / std::to_string(i)).string() << "\"\n";
    }
  }

  double best_install = 1e300;
  double best_curl = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto data = work.path() / ("data" + std::to_string(round));
    AppHandle app;
    app.local_data_dir = [data] { return std::optional<std::filesystem::path>(data); };
    std::size_t events = 0;
    app.emit_install_progress = [&events](const InstallProgress&) { ++events; };
    const int connections_before = bucket.connections();
    const auto start = Clock::now();
    const auto launched = install_and_launch(app, "bench", "1.0.exe", state);
    const double install = ms_since(start);
    const int install_connections = bucket.connections() - connections_before;
    if (!launched) {
      std::cerr << "install_and_launch failed: " << launched.error() << "\n";
      return 1;
    }
    best_install = std::min(best_install, install);

    std::filesystem::remove_all(work.path() / "curl");
    std::filesystem::create_directories(work.path() / "curl");
    const auto curl_start = Clock::now();
    const int status = run({"curl", "-K", config.string()});
    const double curl = ms_since(curl_start);
    const int curl_connections = bucket.connections() - connections_before - install_connections;
    if (status != 0 || std::filesystem::file_size(work.path() / "curl" / "499") != kSize) {
      std::cerr << "curl failed with status " << status << "\n";
      if (std::getenv("BENCH_DEBUG")) {
        run({"sh", "-c",
             "sed '/^url/,$d; s/fail-early//; s/^fail$//; s/silent/verbose/' '" + config.string() +
                 "' > " + (work.path() / "one.conf").string() + "; grep -m1 ^url '" +
                 config.string() + "' >> " + (work.path() / "one.conf").string() + "; curl -K " +
                 (work.path() / "one.conf").string()});
      }
      return 1;
    }
    best_curl = std::min(best_curl, curl);
    std::printf(
        "  round %d: install_and_launch %8.1f ms (%zu events, %d connection(s)), curl %8.1f ms "
        "(%d connection(s))\n",
        round + 1, install, events, install_connections, curl, curl_connections);
  }
  std::printf("install_and_launch: %d files of %zu bytes, best of %d rounds\n", kFiles, kSize,
              kRounds);
  std::printf("  install_and_launch %8.1f ms\n", best_install);
  std::printf("  curl, one connection %6.1f ms\n", best_curl);
  std::printf("  ratio install/curl %.2f (bound 1.30)  %s\n", best_install / best_curl,
              best_install <= 1.3 * best_curl ? "within" : "ABOVE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sections(argv + 1, argv + argc);
  if (sections.empty()) sections = {"list_products", "sequential", "install_and_launch"};
  int status = 0;
  for (const auto& section : sections) {
    if (section == "list_products") {
      status |= bench_list_products();
    } else if (section == "sequential") {
      status |= bench_sequential();
    } else if (section == "install_and_launch") {
      status |= bench_install_and_launch();
    } else {
      std::cerr << "unknown section " << section << "\n";
      return 2;
    }
  }
  return status;
}
