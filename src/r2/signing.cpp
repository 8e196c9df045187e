/*
 * Builds AWS Signature Version 4 values for a GET with an empty payload. The canonical request
 * joins the encoded path, the sorted encoded query and three signed headers. Its SHA-256 goes into
 * the string to sign together with a date/region/service scope. A signing key is derived from the
 * secret through a chain of HMACs, and the hex HMAC of the string to sign becomes the
 * Authorization value. `sign_get` runs these stages with one timestamp, and `signed_get` feeds it
 * the client's settings and the wall clock. SHA-256 comes from OpenSSL EVP, while the HMAC is
 * assembled here.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>

#include "common/handle.hpp"
#include "r2/http_client.hpp"
#include "r2/signing.hpp"

namespace kolvane::r2 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kScopeTerminator = "aws4_request";
// These are lower case and in sorted order. The list must name exactly the headers that
// `canonical_request` writes and `sign_get` sends.
constexpr std::string_view kSignedHeaders = "host;x-amz-content-sha256;x-amz-date";

// This is the unreserved set of RFC 3986; every other byte gets percent-encoded.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The YYYYMMDD part of an "%Y%m%dT%H%M%SZ" timestamp.
std::string_view date_stamp(std::string_view timestamp) { return timestamp.substr(0, 8); }

// Produces "YYYYMMDD/auto/s3/aws4_request". The same scope appears in the string to sign and in
// the Credential.
std::string credential_scope(std::string_view timestamp) {
  std::string scope(date_stamp(timestamp));
  scope += '/';
  scope += kRegion;
  scope += '/';
  scope += kService;
  scope += '/';
  scope += kScopeTerminator;
  return scope;
}

// The raw 32 bytes, zeros included, as text, so a digest can serve as the next HMAC key.
std::string_view as_text(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Fetched once: OpenSSL's implicit fetch takes a lock shared by every thread on each call,
// which many requests signed at once contend for.
const EVP_MD* sha256_method() {
  // A function-local static is initialised once, even when several threads call at the same time.
  // If the fetch fails, the method is null and `sha256` returns zeros.
  static const Handle<EVP_MD, EVP_MD_free> method(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return method.get();
}

// SHA-256 of the pieces one after another.
Digest sha256(std::initializer_list<std::string_view> pieces) {
  Digest digest{};
  Handle<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // `&&` short-circuits, so after the first failure the remaining OpenSSL calls are skipped.
  bool ok =
      context && sha256_method() && EVP_DigestInit_ex(context.get(), sha256_method(), nullptr);
  for (std::string_view piece : pieces) {
    ok = ok && EVP_DigestUpdate(context.get(), piece.data(), piece.size());
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  // Only an out-of-memory can fail here; an all-zero digest then fails the signature check.
  if (!ok) digest.fill(0);
  return digest;
}

}  // namespace

// Works byte by byte, so each byte of a multi-byte UTF-8 character is encoded on its own. Example:
// "a b/c" gives "a%20b/c" with `encode_slash` false and "a%20b%2Fc" with it true.
std::string uri_encode(std::string_view text, bool encode_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (c == '/' && !encode_slash)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Digest hmac_sha256(std::string_view key, std::string_view message) {
  // RFC 2104 over SHA-256 and its 64-byte block; a longer key is hashed first.
  std::array<unsigned char, 64> block{};
  // Shorter keys are zero-padded to 64 bytes. A longer key becomes its 32-byte hash followed by 32
  // zeros.
  if (key.size() > block.size()) {
    const Digest hashed = sha256({key});
    std::copy(hashed.begin(), hashed.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<char, 64> inner_pad{};
  std::array<char, 64> outer_pad{};
  for (std::size_t i = 0; i < block.size(); ++i) {
    inner_pad[i] = static_cast<char>(block[i] ^ 0x36);
    outer_pad[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  // The inner hash covers the inner pad and the message. The outer hash covers the outer pad and
  // those 32 inner bytes.
  const Digest inner = sha256({std::string_view(inner_pad.data(), inner_pad.size()), message});
  return sha256({std::string_view(outer_pad.data(), outer_pad.size()), as_text(inner)});
}

// Lower-case hex, always 64 characters for a 32-byte digest.
std::string to_hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256({bytes})); }

Result<std::string> amz_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps the day split correct. Times before the epoch are
  // rejected below anyway.
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss time{seconds - days};
  const int year = static_cast<int>(date.year());
  // A year above 9999 would need a fifth digit and break the fixed-width format.
  if (seconds.time_since_epoch().count() < 0 || year > 9999) {
    return fail("builder error: the system clock reads outside 1970-01-01 to 9999-12-31 (UTC)");
  }
  auto digits = [](std::string& out, long long value, int width) {
    std::string text = std::to_string(value);
    // Pads on the left to `width`, so month 3 becomes "03". A longer value is appended whole,
    // never cut.
    out.append(static_cast<std::size_t>(width) - std::min<std::size_t>(width, text.size()), '0');
    out += text;
  };
  std::string out;
  digits(out, year, 4);
  digits(out, static_cast<unsigned>(date.month()), 2);
  digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  digits(out, time.hours().count(), 2);
  digits(out, time.minutes().count(), 2);
  digits(out, time.seconds().count(), 2);
  out += 'Z';
  return out;
}

// Keys and values are encoded with '/' encoded as well, then sorted by encoded key and then by
// encoded value. Example: {("prefix","a/"),("list-type","2")} gives "list-type=2&prefix=a%2F". An
// empty query gives "".
std::string canonical_query(const QueryPairs& query) {
  QueryPairs encoded;
  encoded.reserve(query.size());
  for (const auto& [key, value] : query) {
    encoded.emplace_back(uri_encode(key, true), uri_encode(value, true));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [key, value] : encoded) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

// The lines are method, path with its slashes kept, query, one "name:value" line per header, a
// blank line, the signed-header list and the payload hash.
std::string canonical_request(std::string_view host, std::string_view path, const QueryPairs& query,
                              std::string_view timestamp) {
  std::string out = "GET\n";
  out += uri_encode(path, false);
  out += '\n';
  out += canonical_query(query);
  out += "\nhost:";
  out += host;
  out += "\nx-amz-content-sha256:";
  out += kEmptyPayloadSha256;
  out += "\nx-amz-date:";
  out += timestamp;
  out += "\n\n";
  out += kSignedHeaders;
  out += '\n';
  out += kEmptyPayloadSha256;
  return out;
}

std::string string_to_sign(std::string_view timestamp, std::string_view canonical_request) {
  std::string out(kAlgorithm);
  out += '\n';
  out += timestamp;
  out += '\n';
  out += credential_scope(timestamp);
  out += '\n';
  out += sha256_hex(canonical_request);
  return out;
}

std::string signature(std::string_view secret_access_key, std::string_view timestamp,
                      std::string_view string_to_sign) {
  // Each 32-byte HMAC is the key for the next one: date, then region, then service, then the
  // terminator.
  std::string seed = "AWS4";
  seed += secret_access_key;
  Digest key = hmac_sha256(seed, date_stamp(timestamp));
  key = hmac_sha256(as_text(key), kRegion);
  key = hmac_sha256(as_text(key), kService);
  key = hmac_sha256(as_text(key), kScopeTerminator);
  return to_hex(hmac_sha256(as_text(key), string_to_sign));
}

std::string authorization_value(std::string_view access_key_id, std::string_view timestamp,
                                std::string_view signature) {
  std::string out(kAlgorithm);
  out += " Credential=";
  out += access_key_id;
  out += '/';
  out += credential_scope(timestamp);
  out += ", SignedHeaders=";
  out += kSignedHeaders;
  out += ", Signature=";
  out += signature;
  return out;
}

Result<SignedRequest> sign_get(const Settings& settings, std::string_view path,
                               const QueryPairs& query, std::chrono::system_clock::time_point now) {
  // Settings are checked before the clock is read, so a missing setting is reported even when the
  // clock is out of range.
  if (auto problem = settings_problem(settings)) return fail(*problem);
  auto timestamp = amz_timestamp(now);
  if (!timestamp) return fail(timestamp.error());
  const std::string canonical = canonical_request(settings.endpoint, path, query, *timestamp);
  const std::string to_sign = string_to_sign(*timestamp, canonical);
  const std::string signed_value = signature(settings.secret_access_key, *timestamp, to_sign);

  SignedRequest request;
  // The URL reuses the same encoding as the canonical request, so the server can rebuild what was
  // signed. "?" is added even when the query is empty.
  request.url =
      "https://" + settings.endpoint + uri_encode(path, false) + "?" + canonical_query(query);
  request.headers = {
      {"host", settings.endpoint},
      {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)},
      {"x-amz-date", *timestamp},
      {"Authorization", authorization_value(settings.access_key_id, *timestamp, signed_value)},
  };
  return request;
}

Result<SignedRequest> signed_get(const HttpClient& client, std::string_view path,
                                 const QueryPairs& query) {
  if (client.problem) return fail(*client.problem);
  // The clock is read on every call, so each request carries its own timestamp.
  return sign_get(client.settings, path, query, std::chrono::system_clock::now());
}

}  // namespace kolvane::r2
