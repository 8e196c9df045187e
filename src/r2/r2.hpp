#pragma once
// Object storage client: signed GETs to the "loaders" bucket, listings, whole reads,
// streamed downloads. Every fallible call returns a value or the error text to show.

#include <array>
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
inline constexpr std::string_view kRegion = "auto";
inline constexpr std::string_view kService = "s3";
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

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

// One per process: pooled connections, shared DNS and TLS session caches; safe from any thread.
class HttpClient;
using HttpClientPtr = std::shared_ptr<HttpClient>;
Result<HttpClientPtr> make_http_client(Settings settings, Limits limits = {});

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using Digest = std::array<unsigned char, 32>;

// Percent-encoding of the signature: unreserved bytes stay, every other byte is %XX (upper case).
std::string uri_encode(std::string_view text, bool encode_slash);
Digest hmac_sha256(std::string_view key, std::string_view message);
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const Digest& digest);

// The signing stages, each callable on its own so tests can feed a fixed clock.
// "%Y%m%dT%H%M%SZ" of `now` (fractions dropped); fails before 1970 and after 9999.
Result<std::string> amz_timestamp(std::chrono::system_clock::time_point now);
std::string canonical_query(const QueryPairs& query);
std::string canonical_request(std::string_view host, std::string_view path, const QueryPairs& query,
                              std::string_view timestamp);
std::string string_to_sign(std::string_view timestamp, std::string_view canonical_request);
std::string signature(std::string_view secret_access_key, std::string_view timestamp,
                      std::string_view string_to_sign);
std::string authorization_value(std::string_view access_key_id, std::string_view timestamp,
                                std::string_view signature);

// A GET ready to send: the URL carries path and query exactly as signed; headers go out in
// this order after the client's own User-Agent and Accept.
struct SignedRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};
Result<SignedRequest> sign_get(const Settings& settings, std::string_view path,
                               const QueryPairs& query, std::chrono::system_clock::time_point now);
// sign_get with the client's settings and the wall clock; fails when a setting is missing.
Result<SignedRequest> signed_get(const HttpClient& client, std::string_view path,
                                 const QueryPairs& query);

// "404 Not Found"; codes without a standard phrase read "<unknown status code>".
std::string status_text(long status);

// The text of every <name>...</name> in document order, with the six references undone.
std::vector<std::string> xml_texts(std::string_view xml, std::string_view name);
std::optional<std::string> xml_first(std::string_view xml, std::string_view name);

// A listed Size: trimmed of Unicode white space, an optional '+' and decimal digits that fit
// 64 bits; anything else is 0.
std::uint64_t parse_size(std::string_view text);
// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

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
// Every folder's "{folder}/info.json", many at once but never more connections than the
// open-file limit allows (the rest wait their turn); results in the order of `folders`.
std::vector<FolderInfo> fetch_info_files(const HttpClient& client,
                                         std::vector<std::string> folders);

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
