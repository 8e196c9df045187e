// Benchmarks of the catalogue and the installer against the TLS test bucket, each printed
// beside a reference run made in the same process run:
//   list_products       1,000 folders without root entries, 50 ms added to every request,
//                       against the bound (listing pages + 2) x 50 ms x 1.5 and a sequential
//                       reading of the same information files;
//   install_and_launch  500 files of 4 KiB, against the curl command fetching the same objects
//                       one after another over one connection (SigV4-signed by curl).
// Usage: bench_commands [list_products] [install_and_launch]   (default: both)
// With KOLVANE_BENCH_ENDPOINT and KOLVANE_BENCH_CA set (bench/commands/run.sh does), list_products
// runs against that server (nginx serving the same layout with the delay) instead of the test
// bucket, whose own work per request dominates at a thousand requests in flight.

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

#include "commands/commands.hpp"
#include "support/test_servers.hpp"

namespace {

using namespace kolvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kolvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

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

ListServer test_bucket_with_folders(int folders) {
  auto& bucket = testing::BucketServer::shared();
  bucket.reset();
  bucket.put("info.json", R"({"products":{}})");
  for (int i = 0; i < folders; ++i) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "p%04d", i);
    bucket.put(std::string(folder) + "/info.json", std::string(R"({"name":"Product )") + folder +
                                                       R"(","order":)" +
                                                       std::to_string(folders - i) + "}");
  }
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

// The server of run.sh: its delay is fixed in its configuration and its listing is one page.
ListServer server_from_environment(const char* endpoint, const char* ca_file) {
  r2::Settings settings{endpoint, "bench", "bench-secret", ca_file};
  return {settings, [](int) {}, [] { return std::size_t{1}; }, [] {}};
}

int bench_list_products() {
  constexpr int kFolders = 1000;
  constexpr int kDelayMs = 50;
  const char* endpoint = std::getenv("KOLVANE_BENCH_ENDPOINT");
  const char* ca_file = std::getenv("KOLVANE_BENCH_CA");
  const bool external = endpoint != nullptr && ca_file != nullptr;
  const ListServer server =
      external ? server_from_environment(endpoint, ca_file) : test_bucket_with_folders(kFolders);
  const auto state = make_state(server.settings);
  // Warm-up: the connection is made and the code paths are touched once.
  if (auto warm = list_products(state); !warm || warm->size() != kFolders) {
    std::cerr << "list_products warm-up failed: " << (warm ? "wrong count" : warm.error()) << "\n";
    return 1;
  }

  server.set_delay_ms(kDelayMs);
  server.clear_log();
  const auto start = Clock::now();
  const auto products = list_products(state);
  const double wall = ms_since(start);
  if (!products || products->size() != kFolders) {
    std::cerr << "list_products failed: " << (products ? "wrong count" : products.error()) << "\n";
    return 1;
  }
  const std::size_t pages = server.listing_pages();
  const double bound = static_cast<double>(pages + 2) * kDelayMs * 1.5;

  // The concurrent reads alone, on fresh connections again, to show where the time goes.
  std::vector<std::string> folders;
  for (const auto& product : *products) folders.push_back(product.id);
  auto fresh = make_state(server.settings);
  const auto fetch_start = Clock::now();
  const auto fetched = r2::fetch_info_files(*fresh.client, folders);
  const double fetch_only = ms_since(fetch_start);

  const auto sequential_start = Clock::now();
  for (int i = 0; i < kFolders; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "p%04d/info.json", i);
    if (!r2::get_object(*state.client, key)) {
      std::cerr << "sequential read of " << key << " failed\n";
      return 1;
    }
  }
  const double sequential = ms_since(sequential_start);
  server.set_delay_ms(0);

  std::printf(
      "list_products: %d folders without root entries, %zu listing page(s), %d ms per "
      "request, server: %s\n",
      kFolders, pages, kDelayMs, external ? endpoint : "test bucket (moto)");
  std::printf("  list_products wall time      %9.1f ms\n", wall);
  std::printf("  bound (pages + 2) x 50 x 1.5 %9.1f ms   ratio wall/bound %.2f  %s\n", bound,
              wall / bound, wall <= bound ? "within" : "ABOVE");
  std::printf("  of which: fetch_info_files alone, new connections %.1f ms\n", fetch_only);
  std::printf("  sequential reads, same files %9.1f ms   ratio sequential/wall %.1f\n", sequential,
              sequential / wall);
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

  TempDir work;
  // The signing keys go into curl's config file rather than its command line.
  const auto config = work.path / "curl.conf";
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
      out << "output = \"" << (work.path / "curl" / std::to_string(i)).string() << "\"\n";
    }
  }

  double best_install = 1e300;
  double best_curl = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto data = work.path / ("data" + std::to_string(round));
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

    std::filesystem::remove_all(work.path / "curl");
    std::filesystem::create_directories(work.path / "curl");
    const auto curl_start = Clock::now();
    const int status = run({"curl", "-K", config.string()});
    const double curl = ms_since(curl_start);
    const int curl_connections = bucket.connections() - connections_before - install_connections;
    if (status != 0 || std::filesystem::file_size(work.path / "curl" / "499") != kSize) {
      std::cerr << "curl failed with status " << status << "\n";
      if (std::getenv("BENCH_DEBUG")) {
        run({"sh", "-c",
             "sed '/^url/,$d; s/fail-early//; s/^fail$//; s/silent/verbose/' '" + config.string() +
                 "' > " + (work.path / "one.conf").string() + "; grep -m1 ^url '" +
                 config.string() + "' >> " + (work.path / "one.conf").string() + "; curl -K " +
                 (work.path / "one.conf").string()});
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
      status |= bench_list_products();
    } else if (section == "install_and_launch") {
      status |= bench_install_and_launch();
    } else {
      std::cerr << "unknown section " << section << "\n";
      return 2;
    }
  }
  return status;
}
