#pragma once
// Test peers for the bucket client: moto's S3 over TLS with signature checking on, and a fault
// server with scripted answers. Each runs as a python3 child process, started on first use and
// stopped at process exit. Every call throws std::runtime_error when the server cannot answer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "r2/client.hpp"

namespace kolvane::testing {

class ServerProcess;

class BucketServer {
 public:
  static BucketServer& shared();

  // Endpoint, keys (allowed to list and read only) and the CA that signed the server's certificate.
  r2::Settings settings() const;
  // Empties bucket "loaders" (creating it if missing), clears the request log and the delay.
  void reset();
  void put(std::string_view key, std::string_view bytes);
  // Many objects in one round trip.
  void put_many(const std::vector<std::pair<std::string, std::string>>& objects);
  // Large objects: the server reads the file itself.
  void put_file(std::string_view key, const std::filesystem::path& path);
  void remove(std::string_view key);
  // Method and raw request target of every request since the last reset or clear,
  // e.g. "GET /loaders?list-type=2&delimiter=%2F".
  std::vector<std::string> requests();
  void clear_requests();
  // Added before every bucket request is served.
  void set_delay_ms(int ms);
  // TLS connections accepted since the server started.
  int connections();

  ~BucketServer();
  BucketServer(const BucketServer&) = delete;
  BucketServer& operator=(const BucketServer&) = delete;

 private:
  BucketServer();
  std::unique_ptr<ServerProcess> process_;
};

// Build with FaultResponse::reply(...) and the with_/as_ helpers: designated initializers that
// skip members trip -Wmissing-field-initializers.
struct FaultResponse {
  int status = 200;
  std::optional<std::string> reason;  // default: the standard phrase, or empty for unknown codes
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;  // the body, written piece by piece
  int chunk_delay_ms = 0;           // before each chunk
  bool content_length = true;       // false: chunked when `chunked`, else ends at connection close
  bool chunked = false;
  std::optional<std::uint64_t>
      declared_length;                      // Content-Length to declare instead of the real one
  std::optional<std::uint64_t> cut_after;   // drop the connection after this many body bytes
  bool hold_before_head = false;            // send nothing; keep the connection open
  std::optional<std::uint64_t> hold_after;  // after this many body bytes send nothing more

  static FaultResponse reply(int status, std::vector<std::string> chunks = {}) {
    FaultResponse response;
    response.status = status;
    response.chunks = std::move(chunks);
    return response;
  }
  FaultResponse with_reason(std::string text) const {
    auto copy = *this;
    copy.reason = std::move(text);
    return copy;
  }
  FaultResponse with_header(std::string name, std::string value) const {
    auto copy = *this;
    copy.headers.emplace_back(std::move(name), std::move(value));
    return copy;
  }
  FaultResponse with_chunk_delay_ms(int ms) const {
    auto copy = *this;
    copy.chunk_delay_ms = ms;
    return copy;
  }
  // No Content-Length: the body ends when the connection closes.
  FaultResponse as_close_delimited() const {
    auto copy = *this;
    copy.content_length = false;
    copy.chunked = false;
    return copy;
  }
  FaultResponse as_chunked() const {
    auto copy = *this;
    copy.content_length = false;
    copy.chunked = true;
    return copy;
  }
  FaultResponse with_declared_length(std::uint64_t length) const {
    auto copy = *this;
    copy.declared_length = length;
    return copy;
  }
  FaultResponse with_cut_after(std::uint64_t bytes) const {
    auto copy = *this;
    copy.cut_after = bytes;
    return copy;
  }
  // The connection drops right after the head.
  FaultResponse with_close_after_head() const { return with_cut_after(0); }
  // Nothing is sent at all; the connection stays open until the client leaves.
  FaultResponse with_hold_before_head() const {
    auto copy = *this;
    copy.hold_before_head = true;
    return copy;
  }
  // The head and `bytes` of the body, then silence on an open connection.
  FaultResponse with_hold_after(std::uint64_t bytes) const {
    auto copy = *this;
    copy.hold_after = bytes;
    return copy;
  }
};

// Extra ports of the fault server, for what happens before any request.
enum class FaultListener {
  silent,        // TCP connections are taken in, and nothing ever answers
  other_host,    // same routes; its certificate, from the trusted test CA, names another host
  untrusted_ca,  // same routes; its certificate for 127.0.0.1 comes from a CA nobody trusts
};

class FaultServer {
 public:
  static FaultServer& shared();

  // Endpoint of the fault server, any keys, the CA that signed its certificate.
  r2::Settings settings() const;
  // settings() with the endpoint of an extra port, started on first use.
  r2::Settings settings(FaultListener listener);
  // `path` is the request path as sent (before "?"), e.g. "/loaders/alpha/1.0.exe"; its
  // percent-decoded form matches too. Responses are served in order; the last one repeats.
  // Unrouted paths get 404.
  void route(std::string path, std::vector<FaultResponse> responses);
  // Forgets every route and the request log.
  void reset();

  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, repeats included
  };
  std::vector<Request> requests();
  int connections();
  // TLS connections open now, and the most open at once since the last reset.
  int open_connections();
  int peak_open_connections();

  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

 private:
  FaultServer();
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace kolvane::testing
