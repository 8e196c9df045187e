#pragma once
// Object storage client: listings, whole reads and streamed downloads from the "loaders" bucket.
// Every fallible call returns a value or the error text to show.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kolvane::r2 {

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

// Why the settings cannot be used for a request, or nothing when they can. The text names
// the setting and never shows a value.
std::optional<std::string> settings_problem(const Settings& settings);

// How long a request may make no progress before it fails with curl's own text. Neither is a
// limit on a whole request: a large download that keeps moving, however slowly, still finishes.
struct Limits {
  // Name lookup, TCP connect and TLS handshake together.
  std::chrono::seconds connect{30};
  // Fewer than 1 byte per second received over this long, the wait for the response head included.
  std::chrono::seconds stall{30};
};

// One per process: one pool of connections within a budget taken from the open-file limit, shared
// DNS and TLS session caches; safe from any thread.
class HttpClient;
using HttpClientPtr = std::shared_ptr<HttpClient>;
Result<HttpClientPtr> make_http_client(Settings settings, Limits limits = {});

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
// Every folder's "{folder}/info.json", many at once within the client's connection budget (the
// rest wait their turn); results in the order of `folders`. Whatever the server or the network
// does to a read leaves that folder without bytes. Fails only when a read cannot be made for a
// reason of this machine (a missing setting, or no descriptor left after waiting for one), which
// says nothing about the folder's file.
Result<std::vector<FolderInfo>> fetch_info_files(const HttpClient& client,
                                                 std::vector<std::string> folders);

// What the client's connections have done since it was made.
struct ConnectionStats {
  std::uint64_t sockets_opened = 0;
  std::uint64_t sockets_open = 0;  // now, idle connections included
  std::uint64_t tls_handshakes = 0;
  std::uint64_t tls_resumed = 0;  // handshakes that resumed an earlier session
};
ConnectionStats connection_stats(const HttpClient& client);

inline constexpr unsigned kProgressIntervalMs = 80;

class ProgressThrottle {
 public:
  using Sink = std::function<void(std::uint64_t done, std::uint64_t total)>;
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ProgressThrottle(Sink sink);
  // `now` stands in for the monotonic clock (tests).
  ProgressThrottle(Sink sink, Now now);
  void report(std::uint64_t done, std::uint64_t total);
  Clock::time_point last_report() const { return last_report_; }

 private:
  unsigned min_interval_ms_ = kProgressIntervalMs;
  Now now_;
  Clock::time_point last_report_;
  Sink sink_;
};

// The destination with its extension replaced by "part" (1.2.0.exe -> 1.2.0.part, README ->
// README.part).
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// Streams the object into part_path_for(destination), then moves it into place.
Result<void> download_object(const HttpClient& client, std::string_view key,
                             const std::filesystem::path& destination, ProgressThrottle throttle);

}  // namespace kolvane::r2
