#pragma once
// Object storage client: signed GETs to the "loaders" bucket, listings, whole reads,
// streamed downloads. Every fallible call returns a value or the error text to show.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kolvane::r2 {

inline constexpr std::string_view kBucket = "loaders";
inline constexpr std::string_view kUserAgent = "Kolvane/0.1";

// Read once at start from KOLVANE_R2_ENDPOINT (host or host:port, https only),
// KOLVANE_R2_ACCESS_KEY_ID, KOLVANE_R2_SECRET_ACCESS_KEY and KOLVANE_R2_CA_FILE (optional).
// An unset value stays empty; requests then fail with a text naming the setting.
struct Settings {
  std::string endpoint;
  std::string access_key_id;
  std::string secret_access_key;
  std::string ca_file;
};
Settings settings_from_environment();

// One per process: shared connection, DNS and TLS session caches; safe from any thread.
class HttpClient;
using HttpClientPtr = std::shared_ptr<HttpClient>;
Result<HttpClientPtr> make_http_client(Settings settings);

struct ObjectEntry {
  std::string key;
  std::uint64_t size = 0;
  bool operator==(const ObjectEntry&) const = default;
};

Result<std::vector<ObjectEntry>> list_objects(const HttpClient& client, std::string_view folder);
Result<std::vector<std::string>> list_folders(const HttpClient& client);
Result<std::string> get_object(const HttpClient& client, std::string_view key);

struct FolderInfo {
  std::string folder;
  std::optional<std::string> bytes;  // nothing when the read failed
};
// All reads at once on the calling thread; results in the order of `folders`.
std::vector<FolderInfo> fetch_info_files(const HttpClient& client, std::vector<std::string> folders);

inline constexpr unsigned kProgressIntervalMs = 80;

class ProgressThrottle {
 public:
  using Sink = std::function<void(std::uint64_t done, std::uint64_t total)>;
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(Sink sink);
  void report(std::uint64_t done, std::uint64_t total);
  Clock::time_point last_report() const { return last_report_; }

 private:
  unsigned min_interval_ms_ = kProgressIntervalMs;
  Clock::time_point last_report_;
  Sink sink_;
};

// The destination with its extension replaced by "part" (1.2.0.exe -> 1.2.0.part, README -> README.part).
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// Streams the object into part_path_for(destination), then moves it into place.
Result<void> download_object(const HttpClient& client, std::string_view key,
                             const std::filesystem::path& destination, ProgressThrottle throttle);

}  // namespace kolvane::r2
