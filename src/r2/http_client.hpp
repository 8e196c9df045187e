#pragma once
// Inside the object storage client: the libcurl client and one GET with what becomes of its
// response, a body kept in memory or streamed into a file.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <array>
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
#include "r2/connection_pool.hpp"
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

// One easy handle set up for the client; the header list and error buffer live beside it.
// Handles are reused from request to request, and kept by the client between requests: only the
// URL, the headers and the callbacks' data change.
struct Transfer {
  CurlEasyPtr easy;
  CurlSlistPtr headers;
  std::unique_ptr<std::array<char, CURL_ERROR_SIZE>> error =
      std::make_unique<std::array<char, CURL_ERROR_SIZE>>();
};

class HttpClient {
 public:
  Settings settings;
  Limits limits;
  // Set when the settings or the extra CA file cannot serve a request; every request fails with it.
  std::optional<std::string> problem;
  // System roots plus the extra CA file, parsed once and shared by every TLS connection.
  X509StorePtr trust;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // DNS and TLS sessions; each connection stays with the pool lane that opened it.
  CurlSharePtr share;
  mutable ConnectionCounters counters;
  // Set-up handles of ended exchanges, at most kMaxConnections, for the next ones.
  mutable std::mutex spare_mutex;
  mutable std::vector<Transfer> spare_transfers;
  // Declared last, so its connections close while the share and the counters are still there.
  mutable ConnectionPool pool{counters};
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

// Refused bodies up to this announced size are read to their end, so the connection serves the
// next request; a larger or unannounced one ends at the head and takes its connection along.
inline constexpr std::int64_t kRefusedBodyKept = 64 * 1024;
// How long such a body may take to arrive before the connection is given up after all.
inline constexpr std::chrono::seconds kRefusedBodyWait{1};

// One GET and what becomes of its response. curl's callbacks point at it, so it stays where it
// was made until its transfer has ended.
struct Exchange {
  Transfer transfer;
  // Listings show the body of a refused page; every other read stops at the end of its head, or
  // reads a small announced body to its end without keeping it.
  bool read_refused_body = false;
  std::variant<StringBody, FileBody> body;
  // The caller's own mark, such as the position of the request among its others.
  std::size_t tag = 0;
  // The final head's status, once the head has ended.
  long status = 0;
  bool head_ended = false;
  // Ended or being drained after a head whose status is not a success: the status is the answer.
  bool refused = false;
  std::chrono::steady_clock::time_point drain_until;
  // The file system's text when the body could not be stored.
  std::optional<std::string> body_error;
  // Set by the pool: curl's code for the ended transfer, and where the exchange goes back.
  CURLcode result = CURLE_OK;
  Waiter* waiter = nullptr;
  // The errno of the last socket that could not be opened, and how often the pool retried after
  // a local lack of descriptors with nothing else in flight.
  int socket_errno = 0;
  unsigned local_retries = 0;
  // The lane the pool gave it.
  LaneCounters* lane = nullptr;

  // The client whose spare handles take this one's back when it goes.
  const HttpClient* owner = nullptr;

  Exchange() = default;
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
};

// Aims the exchange (its easy handle made on first use) at the signed request and clears what an
// earlier request left; the caller sets `body` and `read_refused_body` first.
Result<void> prepare(Exchange& exchange, const HttpClient& client, const SignedRequest& request);

// What an ended transfer means: the final status (also when the head was refused), or the text
// to report: the file system's, a local lack of descriptors, else curl's.
Result<long> outcome(const Exchange& exchange);

// The transfer failed because this process could not open a socket (no descriptor or memory
// left), not because of the peer: worth another try once a connection is free.
bool failed_for_local_shortage(const Exchange& exchange);

// curl's text for `code` followed by the detail curl wrote for this transfer.
std::string transfer_error(CURLcode code, const Transfer& transfer);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace kolvane::r2
