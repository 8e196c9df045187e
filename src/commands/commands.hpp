#pragma once
// The page's commands: plain functions of the application state, the application handle
// and the decoded arguments, so they run the same under the window shell and in tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "r2/r2.hpp"

namespace kolvane {

inline constexpr std::string_view kAppIdentifier = "com.kolvane.loader";

struct AppState {
  r2::HttpClientPtr client;
};

struct InstallProgress {
  std::string product_id;
  std::string phase;  // "download" or "done"
  std::uint32_t index = 0;
  std::uint32_t total_files = 0;
  std::string current_file;
  std::uint64_t file_bytes_done = 0;
  std::uint64_t file_bytes_total = 0;
};

// What the commands need of the running application.
struct AppHandle {
  std::string identifier{kAppIdentifier};
  // The per-user data folder; nothing when it cannot be found ("unknown path").
  std::function<std::optional<std::filesystem::path>()> local_data_dir;
  // Sends "install-progress" to every subscribed page; failures are the sender's own business.
  std::function<void(const InstallProgress&)> emit_install_progress;
};

struct ResellerEntry {
  std::string name;
  std::string url;
  std::vector<std::string> payments;
};

struct ProductEntry {
  std::string id;
  std::string name;
  std::optional<std::string> image;
  bool featured = false;
  std::int64_t order = INT64_MAX;
  std::optional<std::string> store;
  std::vector<ResellerEntry> resellers;
};

struct VersionEntry {
  std::string file;
  std::string path;
  std::uint64_t size = 0;
  bool downloaded = false;
};

Result<std::vector<ProductEntry>> list_products(const AppState& state);
Result<std::vector<VersionEntry>> get_versions(const AppState& state, const AppHandle& app,
                                               std::string product_id);
Result<std::string> install_and_launch(const AppHandle& app, std::string product_id,
                                       std::optional<std::string> file, const AppState& state);
Result<void> open_product_folder(const AppHandle& app, std::string product_id);
Result<void> open_url(std::string url);

// Compact JSON with the records' keys in declaration order.
std::string to_json(const std::vector<ProductEntry>& products);
std::string to_json(const std::vector<VersionEntry>& versions);
std::string to_json(const InstallProgress& progress);

}  // namespace kolvane
