#pragma once
// Request signing in stages, each callable on its own so tests can feed a fixed clock and check
// every stage: canonical request, string to sign, signature, Authorization value.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "r2/client.hpp"

namespace kolvane::r2 {

inline constexpr std::string_view kRegion = "auto";
inline constexpr std::string_view kService = "s3";
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using Digest = std::array<unsigned char, 32>;

// Percent-encoding of the signature: unreserved bytes stay, every other byte is %XX (upper case).
std::string uri_encode(std::string_view text, bool encode_slash);
Digest hmac_sha256(std::string_view key, std::string_view message);
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const Digest& digest);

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

}  // namespace kolvane::r2
