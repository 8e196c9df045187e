// Peak memory and time of the strict information-file reader on 50 MB documents built in
// memory, beside nlohmann's own syntax check and document parse of the same bytes in the same
// run. Each reading runs in a child process of its own, so that getrusage's ru_maxrss is the
// peak of that whole process: the document it inherits plus everything the reading adds.
// Prints figures and ratios; asserts nothing.
//
// bench_info_json [MEGABYTES]   (default 50)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/info_json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kRounds = 3;  // times are the best of these; the peak covers them all

struct Run {
  double peak_mib = 0;  // ru_maxrss of the whole child process
  double seconds = 0;
  bool accepted = false;
};

// Runs `reading` in a forked child; the child reports its best time and verdict through a pipe.
Run run_in_child(const std::function<bool()>& reading) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(1);
  const pid_t child = fork();
  if (child < 0) std::exit(1);
  if (child == 0) {
    close(channel[0]);
    Run report{0, 0, true};
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      report.accepted = reading() && report.accepted;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      report.seconds = round == 0 ? seconds : std::min(report.seconds, seconds);
    }
    const bool sent = write(channel[1], &report, sizeof report) == sizeof report;
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  Run run;
  const bool received = read(channel[0], &run, sizeof run) == sizeof run;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::exit(1);
  }
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  return run;
}

// A root file whose one product is followed by an unknown member of nested arrays.
std::string nested_arrays_document(std::size_t bytes) {
  std::string document = R"({"products":{"alpha":{"name":"Alpha","order":1}},"layout":[)";
  document.reserve(bytes + 64);
  const std::string piece = R"([[1,2],[3,[4,[5,6]]],[[7],[8,[9,[0]]]]],)";
  while (document.size() + piece.size() < bytes) document += piece;
  document += R"([]],"resellers":[]})";
  return document;
}

// A root file made only of products with all five fields: everything in it is kept.
std::string products_document(std::size_t bytes) {
  std::string document = R"({"products":{)";
  document.reserve(bytes + 256);
  for (int i = 0; document.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    document += (i == 0 ? "\"p" : ",\"p") + n + R"(":{"name":"Product )" + n +
                R"(","image":"https://img.example/)" + n + R"(.png","featured":)" +
                (i % 2 == 0 ? "true" : "false") + R"(,"order":)" + n +
                R"(,"store":"https://store.example/)" + n + "\"}";
  }
  document += R"(},"resellers":[]})";
  return document;
}

void report(const char* title, const std::string& document) {
  const double input_mib = static_cast<double>(document.size()) / kMiB;
  const Run idle = run_in_child([] { return true; });
  const Run ours =
      run_in_child([&] { return kolvane::read_root_info_document(document).has_value(); });
  const Run accept = run_in_child([&] { return nlohmann::json::accept(document); });
  const Run parse =
      run_in_child([&] { return !nlohmann::json::parse(document, nullptr, false).is_discarded(); });
  std::printf("%s: %.1f MiB document\n", title, input_mib);
  std::printf(
      "  peak RSS of the process: holding the document %.0f MiB, reader %.0f MiB "
      "(want < 400 for 50 MB), json::accept %.0f MiB, json::parse %.0f MiB\n",
      idle.peak_mib, ours.peak_mib, accept.peak_mib, parse.peak_mib);
  std::printf(
      "  reader: peak / document size %.2f, growth over holding it / document size %.2f, "
      "peak / json::parse peak %.3f\n",
      ours.peak_mib / input_mib, (ours.peak_mib - idle.peak_mib) / input_mib,
      ours.peak_mib / parse.peak_mib);
  std::printf(
      "  time: reader %.3f s, json::accept %.3f s, json::parse %.3f s; "
      "reader / accept %.2f, reader / parse %.2f\n",
      ours.seconds, accept.seconds, parse.seconds, ours.seconds / accept.seconds,
      ours.seconds / parse.seconds);
  if (!ours.accepted || !accept.accepted || !parse.accepted) {
    std::printf("  warning: a reader refused the document (reader %d, accept %d, parse %d)\n",
                ours.accepted, accept.accepted, parse.accepted);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const auto bytes = static_cast<std::size_t>(megabytes * 1000.0 * 1000.0);
  report("nested arrays in an unknown member", nested_arrays_document(bytes));
  report("products only (all kept)", products_document(bytes));
  return 0;
}
