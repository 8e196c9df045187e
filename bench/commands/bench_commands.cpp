// Benchmarks of the catalogue and the installer, each printed beside a reference made in the
// same process run:
//   list_products       1,000 folders (one listing page) and 3,000 folders (three pages)
//                       without root entries, 50 ms added to every request, against the floor
//                       (listing pages + 2) x 50 ms: the pages, the root file and one round of
//                       folder files one after another (target: at most 1.2 x the floor); the
//                       1,000 also against a sequential reading of the same information files;
//   install_and_launch  500 files of 4 KiB, against the curl command fetching the same objects
//                       one after another over one connection (SigV4-signed by curl).
// Usage: bench_commands [list_products] [install_and_launch]   (default: both)
// With KOLVANE_BENCH_ENDPOINT, KOLVANE_BENCH_ENDPOINT_3000 and KOLVANE_BENCH_CA set (run.sh does),
// list_products runs against that server (nginx serving the same layout with the delay) instead
// of the test bucket, whose own work per request dominates at a thousand requests in flight.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "commands/installer.hpp"
#include "commands/product_list.hpp"
#include "r2/http_client.hpp"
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

ListServer test_bucket_with_folders(int folders) {
  auto& bucket = testing::BucketServer::shared();
  bucket.reset();
  bucket.put("info.json", R"({"products":{}})");
  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < folders; ++i) {
    const std::string folder = folder_name(i);
    objects.emplace_back(folder + "/info.json", R"({"name":"Product )" + folder + R"(","order":)" +
                                                    std::to_string(folders - i) + "}");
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

// The server of run.sh: its delay is fixed in its configuration, and so is its listing: one
// page of 1,000 folders under one host name, three pages of 1,000 under the other.
ListServer server_from_environment(const char* endpoint, const char* ca_file, std::size_t pages) {
  r2::Settings settings{endpoint, "bench", "bench-secret", ca_file};
  return {settings, [](int) {}, [pages] { return pages; }, [] {}};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// list_products over `folders` undescribed folders, each request delayed by 50 ms, against its
// floor: the listing pages, the root file and one round of folder files, one after another.
int bench_list_products(int folders, const char* endpoint, std::size_t pages, bool sequential) {
  constexpr int kDelayMs = 50;
  constexpr int kRuns = 5;
  constexpr double kTarget = 1.2;
  const char* ca_file = std::getenv("KOLVANE_BENCH_CA");
  const bool external = endpoint != nullptr && ca_file != nullptr;
  const ListServer server = external ? server_from_environment(endpoint, ca_file, pages)
                                     : test_bucket_with_folders(folders);
  const auto state = make_state(server.settings);
  // Warm-up: the connections are made and the code paths are touched once.
  if (auto warm = list_products(state);
      !warm || warm->size() != static_cast<std::size_t>(folders)) {
    std::cerr << "list_products warm-up failed: " << (warm ? "wrong count" : warm.error()) << "\n";
    return 1;
  }

  server.set_delay_ms(kDelayMs);
  std::vector<double> walls;
  std::vector<std::string> ids;
  std::size_t listed_pages = 0;
  for (int run = 0; run < kRuns; ++run) {
    server.clear_log();
    const auto start = Clock::now();
    const auto products = list_products(state);
    walls.push_back(ms_since(start));
    if (!products || products->size() != static_cast<std::size_t>(folders)) {
      std::cerr << "list_products failed: " << (products ? "wrong count" : products.error())
                << "\n";
      return 1;
    }
    listed_pages = server.listing_pages();
    if (ids.empty()) {
      for (const auto& product : *products) ids.push_back(product.id);
    }
  }
  const double wall = median(walls);
  const double best = *std::min_element(walls.begin(), walls.end());
  const double floor = static_cast<double>(listed_pages + 2) * kDelayMs;

  // The concurrent reads alone, on new connections, to show what the handshakes cost.
  auto fresh = make_state(server.settings);
  const auto fetch_start = Clock::now();
  const auto fetched = r2::fetch_info_files(*fresh.client, ids);
  const double fetch_only = ms_since(fetch_start);

  std::printf(
      "list_products: %d folders without root entries, %zu listing page(s), %d ms per "
      "request, server: %s\n",
      folders, listed_pages, kDelayMs, external ? endpoint : "test bucket (moto)");
  std::printf("  list_products wall time, median of %d %7.1f ms (best %.1f ms)\n", kRuns, wall,
              best);
  std::printf(
      "  floor (pages + 2) x %d ms         %7.1f ms   ratio wall/floor %.2f (target %.2f)  %s\n",
      kDelayMs, floor, wall / floor, kTarget, wall <= kTarget * floor ? "within" : "ABOVE");
  std::printf(
      "  reads in flight at most %zu (open-file limit); fetch_info_files alone, new "
      "connections %.1f ms\n",
      r2::reads_in_flight_limit(), fetch_only);

  if (sequential) {
    const auto sequential_start = Clock::now();
    for (const auto& id : ids) {
      if (!r2::get_object(*state.client, id + "/info.json")) {
        std::cerr << "sequential read of " << id << "/info.json failed\n";
        return 1;
      }
    }
    const double one_by_one = ms_since(sequential_start);
    std::printf("  sequential reads, same files %9.1f ms   ratio sequential/wall %.1f\n",
                one_by_one, one_by_one / wall);
  }
  server.set_delay_ms(0);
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
  if (sections.empty()) sections = {"list_products", "install_and_launch"};
  int status = 0;
  for (const auto& section : sections) {
    if (section == "list_products") {
      status |= bench_list_products(1000, std::getenv("KOLVANE_BENCH_ENDPOINT"), 1, true);
      // Without run.sh's server the test bucket serves it, listing its own pages.
      const char* large = std::getenv("KOLVANE_BENCH_ENDPOINT_3000");
      status |= bench_list_products(3000, large, 3, false);
    } else if (section == "install_and_launch") {
      status |= bench_install_and_launch();
    } else {
      std::cerr << "unknown section " << section << "\n";
      return 2;
    }
  }
  return status;
}
