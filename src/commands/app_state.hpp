#pragma once
// What every command receives besides its arguments: the application state (the bucket client)
// and the handle on the running application (data folder, install-progress events).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "r2/client.hpp"

namespace kolvane {

inline constexpr std::string_view kAppIdentifier = "com.kolvane.loader";

struct AppState {
  r2::HttpClientPtr client;
};

// The bucket client, or the failure every bucket command gives without one.
inline Result<const r2::HttpClient*> bucket_client(const AppState& state) {
  if (!state.client) return fail("the bucket client is not available");
  return state.client.get();
}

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

}  // namespace kolvane
