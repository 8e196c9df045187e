#pragma once
// Inside the object storage client: the libcurl client, its lanes, and the one routine that runs
// a GET and hands the body to a string or a file.

#include <curl/curl.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/handle.hpp"
#include "platform/platform.hpp"
#include "r2/client.hpp"
#include "r2/signing.hpp"

namespace kolvane::r2 {

inline constexpr std::string_view kBucket = "loaders";
inline constexpr std::string_view kUserAgent = "Kolvane/0.1";

// The signed paths: "/loaders/" for listings, "/loaders/{key}" for reads and downloads.
inline std::string bucket_root() { return "/" + std::string(kBucket) + "/"; }
inline std::string object_path(std::string_view key) { return bucket_root() + std::string(key); }

using CurlSharePtr = Handle<CURLSH, curl_share_cleanup>;
using CurlEasyPtr = Handle<CURL, curl_easy_cleanup>;
using CurlMultiPtr = Handle<CURLM, curl_multi_cleanup>;
using CurlSlistPtr = Handle<curl_slist, curl_slist_free_all>;
using X509StorePtr = Handle<X509_STORE, X509_STORE_free>;

class HttpClient {
 public:
  Settings settings;
  Limits limits;
  // Set when the settings or the extra CA file cannot serve a request; every request fails with it.
  std::optional<std::string> problem;
  // System roots plus the extra CA file, parsed once and shared by every TLS connection.
  X509StorePtr trust;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // DNS and TLS sessions only: curl's shared connection cache is not safe across threads.
  CurlSharePtr share;
  // Idle lanes: multi handles, each keeping its own connections, lent to one thread at a time.
  // Declared after the share so they close their connections before it goes.
  mutable std::mutex lanes_mutex;
  mutable std::vector<CurlMultiPtr> idle_lanes;
  // Information-file reads in flight now, over every caller (see reads_in_flight_limit).
  mutable std::atomic<std::size_t> reads_in_flight{0};
};

// A lane borrowed from the client's pool (or made when none is idle), given back when this ends.
// Connections stay with their lane, so a thread that sends one request after another keeps
// using the same connection.
class Lane {
 public:
  static Result<Lane> take(const HttpClient& client);
  Lane(Lane&&) = default;
  Lane& operator=(Lane&&) = delete;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane();
  CURLM* multi() const { return multi_.get(); }

 private:
  Lane(const HttpClient& client, CurlMultiPtr multi) : client_(&client), multi_(std::move(multi)) {}
  const HttpClient* client_;
  CurlMultiPtr multi_;
};

// One easy handle set up for the client; the header list and error buffer live beside it.
// Handles are reused from request to request: only the URL and the headers change.
struct Transfer {
  CurlEasyPtr easy;
  CurlSlistPtr headers;
  std::unique_ptr<std::array<char, CURL_ERROR_SIZE>> error =
      std::make_unique<std::array<char, CURL_ERROR_SIZE>>();
};

// A whole body kept in memory.
struct StringBody {
  std::string bytes;
};

// A body streamed into `part_path`; the file and its folders are made once the head shows a
// success status, so a refused request leaves nothing and an accepted one leaves the file.
struct FileBody {
  std::filesystem::path part_path;
  ProgressThrottle* throttle = nullptr;
  platform::UniqueFd file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // the declared Content-Length, 0 when there is none
};

// One GET and what becomes of its response. curl's callbacks point at it, so it stays where it
// was made until its transfer has ended.
struct Exchange {
  Transfer transfer;
  // Listings show the body of a refused page; every other read stops at the end of its head.
  bool read_refused_body = false;
  std::variant<StringBody, FileBody> body;
  // The final head's status, once the head has ended.
  long status = 0;
  bool head_ended = false;
  // Stopped at the end of a head whose status is not a success: the status is the answer.
  bool refused = false;
  // The file system's text when the body could not be stored.
  std::optional<std::string> body_error;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
};

// Aims the exchange (its easy handle made on first use) at the signed request and clears what an
// earlier request left; the caller sets `body` and `read_refused_body` first.
Result<void> prepare(Exchange& exchange, const HttpClient& client, const SignedRequest& request);

// What an ended transfer means: the final status (also when the head was refused), or the text
// to report: the file system's, else curl's.
Result<long> outcome(const Exchange& exchange, CURLcode code);

// Lets curl act on a lane's transfers as their sockets and timers become ready (epoll and
// curl's socket interface), so a wake-up costs only what the ready transfers need, however many
// wait. Installed on the multi handle for as long as it lives.
class SocketDriver {
 public:
  explicit SocketDriver(CURLM* multi);
  ~SocketDriver();
  SocketDriver(const SocketDriver&) = delete;
  SocketDriver& operator=(const SocketDriver&) = delete;
  // Why the driver cannot run, or nothing.
  const std::optional<std::string>& problem() const { return problem_; }
  // Waits at most `max_wait_ms` (less when curl's next timer is due), then lets curl act.
  Result<void> step(int max_wait_ms);

 private:
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* driver, void* unused);
  static int on_timer(CURLM* multi, long timeout_ms, void* driver);
  Result<void> act(curl_socket_t socket, int events);

  CURLM* multi_;
  platform::UniqueFd epoll_;
  std::optional<std::chrono::steady_clock::time_point> timer_due_;
  std::optional<std::string> problem_;
};

// Sends a prepared exchange on a lane of the client and waits for its end.
Result<long> perform(const HttpClient& client, Exchange& exchange);

// curl's text for `code` followed by the detail curl wrote for this transfer.
std::string transfer_error(CURLcode code, const Transfer& transfer);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// Reads in flight at once, over every information-file read of the process: each holds a socket
// (and, while its host name is looked up, a socket pair), so half of what the soft open-file limit
// leaves after a reserve for the rest of the process, at least 1 and at most kMaxReadsInFlight.
inline constexpr std::size_t kMaxReadsInFlight = 1024;
inline constexpr std::size_t kFileReserve = 128;
std::size_t reads_in_flight_limit(rlim_t soft_open_file_limit);
// The same for the process's current soft limit.
std::size_t reads_in_flight_limit();

}  // namespace kolvane::r2
