/*
 * Checks the test servers themselves through libcurl and a SigV4 signer built here on OpenSSL, so
 * they are tested without the bucket client. The bucket tests cover signatures over the raw
 * request target, refused signatures, byte-exact storage and connection reuse. The fault tests
 * cover scripted bodies, the extra listeners that fail before any request, and route sequences
 * with the request log. Each test first resets the shared server it uses, since every test in the
 * process talks to the same child.
 */
#include "support/test_servers.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/handle.hpp"

namespace kolvane::testing {
namespace {

using CurlPtr = Handle<CURL, curl_easy_cleanup>;
using SlistPtr = Handle<curl_slist, curl_slist_free_all>;

// Sent both in the x-amz-content-sha256 header and as the canonical request's payload line, which
// must agree.
constexpr std::string_view kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Two lowercase digits per byte, high half first: byte 0xA5 gives "a5".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Returns raw digest bytes, not hex; hex() renders them where text is needed.
std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Returns raw HMAC-SHA256 bytes, so the result can key the next HMAC in the signing-key chain.
std::string hmac(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Signature headers for a GET whose path and query are signed exactly as given (the query's
// pairs already encoded and in order): an independent signer, so these tests need no client.
std::vector<std::string> sign_get(const r2::Settings& settings, std::string_view path,
                                  std::string_view query) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Holds the 16 characters of YYYYMMDDTHHMMSSZ plus the terminating null. The first 8 are the
  // date used in the scope and in the key.
  char timestamp[17];
  std::strftime(timestamp, sizeof timestamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string date(timestamp, 8);
  // The lines are: method, path, query, the three headers as name:value, a blank line, the signed
  // header names in order, and the payload hash. Path and query go in untouched, which lets tests
  // sign over a raw target or a deliberately wrong one.
  const std::string canonical =
      "GET\n" + std::string(path) + "\n" + std::string(query) + "\nhost:" + settings.endpoint +
      "\nx-amz-content-sha256:" + std::string(kEmptySha256) + "\nx-amz-date:" + timestamp +
      "\n\nhost;x-amz-content-sha256;x-amz-date\n" + std::string(kEmptySha256);
  const std::string scope = date + "/auto/s3/aws4_request";
  const std::string to_sign =
      std::string("AWS4-HMAC-SHA256\n") + timestamp + "\n" + scope + "\n" + hex(sha256(canonical));
  // The signing key chains HMACs: the secret with the AWS4 prefix over the date, then over region
  // auto, service s3 and aws4_request, each output keying the next.
  std::string key = hmac("AWS4" + settings.secret_access_key, date);
  for (std::string_view part : {"auto", "s3", "aws4_request"}) key = hmac(key, part);
  // Host is sent explicitly with the same value that was signed.
  return {"Host: " + settings.endpoint, "x-amz-content-sha256: " + std::string(kEmptySha256),
          std::string("x-amz-date: ") + timestamp,
          "Authorization: AWS4-HMAC-SHA256 Credential=" + settings.access_key_id + "/" + scope +
              ", SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" +
              hex(hmac(key, to_sign))};
}

// status stays 0 when no response head arrived, as when a transfer times out before the head.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Returning the full size tells libcurl every byte was taken; a smaller count would abort the
// transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// `handle` keeps its connection between calls, as the real client does. A `timeout_ms` above 0
// ends a transfer that the server holds open.
Reply get(CURL* handle, const r2::Settings& settings, const std::string& target,
          const std::vector<std::string>& headers = {}, long timeout_ms = 0) {
  SlistPtr list;
  for (const auto& header : headers) {
    // curl_slist_append returns the new list head. Releasing and resetting keeps the list owned
    // across each append.
    list.reset(curl_slist_append(list.release(), header.c_str()));
  }
  Reply reply;
  const std::string url = "https://" + settings.endpoint + target;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file.c_str());
  // Keeps libcurl from squashing dot segments, so the target goes out exactly as written.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
  // 0 leaves libcurl with no overall time limit. Setting the option on every call keeps a limit
  // from an earlier call off later ones.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  reply.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

Reply signed_get(CURL* handle, const r2::Settings& settings, const std::string& path,
                 const std::string& query) {
  // The "?" is added even for an empty query, so the target ends in "?" and the request log
  // records it that way.
  return get(handle, settings, path + "?" + query, sign_get(settings, path, query));
}

// kOddKeyPath is kOddKey percent-encoded under the bucket: spaces as %20, plus signs as %2B, the
// two non-ASCII bytes as %C3%A9, and slashes kept.
constexpr std::string_view kOddKey = "a b+c/caf\xC3\xA9 1+1.txt";
constexpr std::string_view kOddKeyPath = "/loaders/a%20b%2Bc/caf%C3%A9%201%2B1.txt";

TEST(BucketServer, AcceptsRequestsSignedOverTheRawTarget) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  bucket.put(kOddKey, "payload");
  bucket.put("alpha/1.0.exe", "#!/bin/sh\n");
  const auto settings = bucket.settings();
  CurlPtr handle(curl_easy_init());

  struct Case {
    std::string path, query, body_part;
  };
  // Query pairs are given already encoded and sorted, since the signer uses them verbatim. The
  // first listing groups keys by "/" and shows the odd key's folder as a common prefix. The second
  // lists under that encoded prefix, and the third fetches the object itself.
  const Case cases[] = {
      {"/loaders/", "delimiter=%2F&list-type=2", "<Prefix>a b+c/</Prefix>"},
      {"/loaders/", "list-type=2&prefix=a%20b%2Bc%2F", "<Key>a b+c/caf\xC3\xA9 1+1.txt</Key>"},
      {std::string(kOddKeyPath), "", "payload"},
  };
  std::vector<std::string> expected_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + "?" + c.query);
    const auto reply = signed_get(handle.get(), settings, c.path, c.query);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
    // The log holds raw targets, so the expected entries keep %2F, %20 and the trailing "?".
    expected_log.push_back("GET " + c.path + "?" + c.query);
  }
  EXPECT_EQ(bucket.requests(), expected_log);

  bucket.reset();
  EXPECT_TRUE(bucket.requests().empty());
  // After a reset the bucket still answers a listing, but with no keys.
  const auto listing = signed_get(handle.get(), settings, "/loaders/", "list-type=2");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body.find("<Key>"), std::string::npos) << "reset leaves an empty bucket";
}

TEST(BucketServer, RefusesWrongSignatures) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  const auto settings = bucket.settings();
  auto wrong_secret = settings;
  // Flips the first secret character between a and b, so the key always differs from the real one.
  wrong_secret.secret_access_key[0] = wrong_secret.secret_access_key[0] == 'a' ? 'b' : 'a';
  CurlPtr handle(curl_easy_init());

  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string target;
  };
  // Each header set is paired with a target it does not fit, and the bucket must answer 403.
  // libcurl still reports CURLE_OK, because the transfer itself succeeded.
  const Case cases[] = {
      {"wrong secret", sign_get(wrong_secret, "/loaders/", "list-type=2"), "/loaders/?list-type=2"},
      // Signed over the un-escaped query while %2F is sent: only a raw-target check refuses it.
      {"unescaped signature", sign_get(settings, "/loaders/", "delimiter=/&list-type=2"),
       "/loaders/?delimiter=%2F&list-type=2"},
      {"other path", sign_get(settings, "/loaders/b", ""), "/loaders/a?"},
      {"unsigned", {}, "/loaders/?list-type=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = get(handle.get(), settings, c.target, c.headers);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 403) << reply.body;
  }
}

TEST(BucketServer, StoresEveryByteAsGiven) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  std::string all_bytes;
  for (int byte = 0; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  const auto settings = bucket.settings();
  CurlPtr handle(curl_easy_init());
  // Uses the last `length` values of all_bytes: 0 tests an empty object, 1 and 2 the two base64
  // padding cases, 3 no padding, and 256 every byte value. For length 2 these are bytes 254 and
  // 255.
  for (const std::size_t length : {0, 1, 2, 3, 256}) {
    SCOPED_TRACE(length);
    const std::string key = "bytes/" + std::to_string(length);
    bucket.put(key, all_bytes.substr(256 - length));
    const auto reply = signed_get(handle.get(), settings, "/loaders/" + key, "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, all_bytes.substr(256 - length));
  }
}

TEST(BucketServer, ServesManyRequestsOverOneConnection) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  bucket.put("alpha/info.json", "{}");
  const auto settings = bucket.settings();
  CurlPtr handle(curl_easy_init());
  // Read after the reset and settings calls, so only the three GETs below can add connections; the
  // shared handle reuses one TLS connection for all of them.
  const int before = bucket.connections();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(signed_get(handle.get(), settings, "/loaders/alpha/info.json", "").body, "{}");
  }
  EXPECT_EQ(bucket.connections() - before, 1);
}

TEST(FaultServer, ServesScriptedBodies) {
  auto& fault = FaultServer::shared();
  fault.reset();
  const std::string big(1000, 'x');
  struct Case {
    const char* name;
    FaultResponse response;
    CURLcode code;
    long status;
    std::string body;
    long timeout_ms = 0;  // ends what the server holds open
  };
  // In the cut case, 5000 bytes are declared and the connection drops after 300, so libcurl keeps
  // 300 bytes and reports CURLE_PARTIAL_FILE. The held cases end only by the 1500 ms timeout, and
  // a hold before the head leaves status 0.
  const Case cases[] = {
      {"delayed chunks", FaultResponse::reply(200, {"hello ", "world"}).with_chunk_delay_ms(30),
       CURLE_OK, 200, "hello world"},
      {"chunked coding", FaultResponse::reply(200, {"ab", "cd"}).as_chunked(), CURLE_OK, 200,
       "abcd"},
      {"close-delimited", FaultResponse::reply(200, {"ab", "cd"}).as_close_delimited(), CURLE_OK,
       200, "abcd"},
      {"cut mid-way",
       FaultResponse::reply(200, {big}).with_declared_length(5000).with_cut_after(300),
       CURLE_PARTIAL_FILE, 200, big.substr(0, 300)},
      {"declared longer than sent", FaultResponse::reply(200, {"abc"}).with_declared_length(10),
       CURLE_PARTIAL_FILE, 200, "abc"},
      {"status without a phrase", FaultResponse::reply(599, {"no"}), CURLE_OK, 599, "no"},
      {"status beyond 599", FaultResponse::reply(999), CURLE_OK, 999, ""},
      {"closed after the head", FaultResponse::reply(403, {"<Error/>"}).with_close_after_head(),
       CURLE_PARTIAL_FILE, 403, ""},
      {"held before the head", FaultResponse::reply(200, {"never"}).with_hold_before_head(),
       CURLE_OPERATION_TIMEDOUT, 0, "", 1500},
      {"held after the head", FaultResponse::reply(404, {"never"}).with_hold_after(0),
       CURLE_OPERATION_TIMEDOUT, 404, "", 1500},
      {"held mid-body", FaultResponse::reply(200, {"abc", "def"}).as_chunked().with_hold_after(4),
       CURLE_OPERATION_TIMEDOUT, 200, "abcd", 1500},
  };
  const auto settings = fault.settings();
  CurlPtr handle(curl_easy_init());
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own route path, so earlier routes cannot answer it, while one handle is
    // reused across cases, even after cut or held connections.
    const std::string path = "/loaders/case" + std::to_string(index++);
    fault.route(path, {c.response});
    const auto reply = get(handle.get(), settings, path, {}, c.timeout_ms);
    EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(FaultServer, ExtraPortsFailBeforeAnyRequest) {
  auto& fault = FaultServer::shared();
  fault.reset();
  fault.route("/loaders/x", {FaultResponse::reply(200, {"ok"})});
  struct Case {
    const char* name;
    FaultListener listener;
    CURLcode code;
    bool check_host;  // off: the same port answers, so the name alone was refused
  };
  const Case cases[] = {
      {"silent", FaultListener::silent, CURLE_OPERATION_TIMEDOUT, true},
      {"other host", FaultListener::other_host, CURLE_PEER_FAILED_VERIFICATION, true},
      {"other host, name not checked", FaultListener::other_host, CURLE_OK, false},
      {"untrusted CA", FaultListener::untrusted_ca, CURLE_PEER_FAILED_VERIFICATION, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handle each time, so a connection to one listener is never reused for the next.
    CurlPtr handle(curl_easy_init());
    // Bounds the connect phase, which includes the TLS handshake that the silent listener never
    // answers.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    // 2 makes libcurl require the certificate's name to match the host; 0 skips that check.
    curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYHOST, c.check_host ? 2L : 0L);
    const auto reply = get(handle.get(), fault.settings(c.listener), "/loaders/x");
    EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
    // A body arrives only when the handshake succeeded.
    EXPECT_EQ(reply.body, c.code == CURLE_OK ? "ok" : "");
  }
}

TEST(FaultServer, RepeatsTheLastResponseAndRecordsRequests) {
  auto& fault = FaultServer::shared();
  fault.reset();
  // The route uses the decoded path, while the requests send %20 and a query; the match ignores
  // the query and accepts the decoded form. 503 is served once, then 200 repeats.
  fault.route("/loaders/a b.exe", {FaultResponse::reply(503), FaultResponse::reply(200, {"ok"})});
  const auto settings = fault.settings();
  CurlPtr handle(curl_easy_init());
  std::vector<long> statuses;
  for (int i = 0; i < 3; ++i) {
    statuses.push_back(
        get(handle.get(), settings, "/loaders/a%20b.exe?x=1", {"X-Probe: 1"}).status);
  }
  // An unrouted path gets 404 and is still logged, which makes four requests.
  statuses.push_back(get(handle.get(), settings, "/loaders/unrouted").status);
  EXPECT_EQ(statuses, (std::vector<long>{503, 200, 200, 404}));

  const auto requests = fault.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/loaders/a%20b.exe?x=1");
  const auto& headers = requests[0].headers;
  // Host must be recorded exactly once: libcurl's own, with no duplicate.
  EXPECT_EQ(std::count_if(headers.begin(), headers.end(),
                          [](const auto& h) { return h.first == "Host"; }),
            1);
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      std::pair<std::string, std::string>{"X-Probe", "1"}),
            headers.end());
  // reset also empties the request log.
  fault.reset();
  EXPECT_TRUE(fault.requests().empty());
}

}  // namespace
}  // namespace kolvane::testing
