// kolvane-e2e: the loader's real start-up, bodies and GTK window, with one test script added to
// the page. The script reports what the page shows (texts, where its tiles and buttons are)
// through the command "e2e_report"; each report replaces the file named by
// $KOLVANE_E2E_REPORT, so that a driver outside can press on the window and check the outcome.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "main/app.hpp"

namespace {

using namespace kolvane;

constexpr std::string_view kProbeAsset = "/e2e-probe.js";
constexpr std::string_view kReportCommand = "e2e_report";
constexpr std::string_view kProbeTag =
    R"(<script type="module" crossorigin src="/e2e-probe.js"></script>)";

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's modules run in document order, so the probe placed last starts after the page's.
std::string with_probe(std::string html) {
  auto head_end = html.find("</head>");
  html.insert(head_end == std::string::npos ? html.size() : head_end, kProbeTag);
  return html;
}

// Written aside and renamed over the old one, so that a reader never sees half a report.
bool replace_report(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path aside = path;
  aside += ".tmp";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text << '\n';
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(aside, path, error);
  return !error;
}

shell::ShellConfig with_probe_hooks(shell::ShellConfig config, std::string probe,
                                    std::filesystem::path report_path) {
  config.asset = [serve = std::move(config.asset),
                  probe = std::move(probe)](std::string_view path) -> std::optional<std::string> {
    if (path == kProbeAsset) return probe;
    auto body = serve(path);
    if (body && path == "/index.html") return with_probe(std::move(*body));
    return body;
  };
  config.handler = [handle = std::move(config.handler),
                    report_path = std::move(report_path)](shell::Call call) {
    if (call.cmd != kReportCommand) return handle(std::move(call));
    if (replace_report(report_path, call.args.dump())) {
      call.resolver.resolve("null");
    } else {
      call.resolver.reject_text("cannot write the report " + report_path.string());
    }
    return true;
  };
  return config;
}

}  // namespace

int main() {
  const char* report_path = std::getenv("KOLVANE_E2E_REPORT");
  if (report_path == nullptr || *report_path == '\0') {
    std::fprintf(stderr, "kolvane-e2e: KOLVANE_E2E_REPORT (the report file) is not set\n");
    return 2;
  }
  auto probe = read_text(KOLVANE_E2E_PROBE_FILE);
  if (!probe) {
    std::fprintf(stderr, "kolvane-e2e: cannot read the probe %s\n", KOLVANE_E2E_PROBE_FILE);
    return 2;
  }

  main::AppParts parts;
  parts.bodies = main::real_command_bodies();
  parts.make_shell = [probe = std::move(*probe),
                      report = std::filesystem::path(report_path)](shell::ShellConfig config) {
    return shell::make_gtk_shell(with_probe_hooks(std::move(config), probe, report));
  };
  return main::run_app(std::move(parts));
}
