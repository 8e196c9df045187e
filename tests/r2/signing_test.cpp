/*
 * Tests request signing by checking every stage for each case: the timestamp, canonical request,
 * string to sign, signature and Authorization value, then the whole request that sign_get builds.
 * Cases come from two sources. One is a JSON file named by an environment variable; the other is a
 * set of folders of text files under KOLVANE_R2_GOLDEN_DIR. Both are read through the same input
 * reader into a SigningCase and checked by expect_every_stage. Further tests cover URI encoding,
 * HMAC-SHA256 against RFC 4231 vectors, clocks before 1970 and below one second, and rejection of
 * unusable settings. One of them uses libcurl's URL parser to confirm that the host curl would
 * connect to is the host that was signed.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "r2/signing.hpp"

namespace kolvane::r2 {
namespace {

using std::chrono::system_clock;

// Builds an instant from whole seconds plus milliseconds, and either may be negative. For example,
// at(0, -1) is one millisecond before 1970, which the clock test relies on.
system_clock::time_point at(std::int64_t seconds, int millis = 0) {
  return system_clock::time_point(std::chrono::seconds(seconds) +
                                  std::chrono::milliseconds(millis));
}

// Valid settings with a non-default port, for tests that change one field or just need any request
// that signs.
Settings test_settings() {
  return {.endpoint = "bucket.example.test:8443",
          .access_key_id = "0123456789abcdef0123456789abcdef",
          .secret_access_key = "very-secret-value-0123456789abcdef",
          .ca_file = ""};
}

// One signed GET and every stage of its signing, from botocore's signer.
struct SigningCase {
  std::string name;
  std::string host;
  std::string path;
  QueryPairs query;
  // Signing time in whole seconds since 1970; expect_every_stage adds milliseconds to it to show
  // they are dropped.
  std::int64_t seconds = 0;
  std::string access_key_id;
  std::string secret_access_key;
  // For golden cases this is not stored in its own file but read back out of string_to_sign.
  std::string timestamp;
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
  // "GET <url>", then one "name: value" line per header in the order they go out.
  std::string signed_request;
};

// The inputs of a case as tests/r2/reference_signer.py writes them.
SigningCase inputs_from(const nlohmann::json& c) {
  // Fills only the inputs, which both sources share. reference_case and golden_case add the
  // expected stages. The query arrives as an array of two-element arrays and keeps the given
  // order, so the signer's own ordering is what gets tested.
  SigningCase out;
  out.name = c["name"];
  out.host = c["host"];
  out.path = c["path"];
  out.seconds = c["seconds"];
  out.access_key_id = c["access_key_id"];
  out.secret_access_key = c["secret_access_key"];
  for (const auto& pair : c["query"]) out.query.emplace_back(pair[0], pair[1]);
  return out;
}

// Renders a request in the same form as signed_request.txt, so a whole request compares as one
// string. Headers appear in their stored order, so header order is part of the comparison.
std::string as_text(const SignedRequest& request) {
  std::string text = "GET " + request.url;
  for (const auto& [name, value] : request.headers) text += "\n" + name + ": " + value;
  return text;
}

nlohmann::json reference_cases() {
  // Returns JSON null when the variable is unset or the file cannot be opened. The test then fails
  // its is_array assertion with a message instead of failing inside parsing.
  const char* path = std::getenv("KOLVANE_R2_SIGNING_GOLDEN");
  if (!path) return nullptr;
  std::ifstream in(path);
  if (!in) return nullptr;
  return nlohmann::json::parse(in);
}

SigningCase reference_case(const nlohmann::json& c) {
  SigningCase out = inputs_from(c);
  out.timestamp = c["timestamp"];
  out.canonical_request = c["canonical_request"];
  out.string_to_sign = c["string_to_sign"];
  out.signature = c["signature"];
  out.authorization = c["authorization"];
  // The reference output has a URL but no full request, so the expected request is rebuilt in the
  // header order sign_get must emit: host, empty-payload hash, date, then Authorization.
  out.signed_request = as_text({.url = c["url"],
                                .headers = {
                                    {"host", out.host},
                                    {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)},
                                    {"x-amz-date", out.timestamp},
                                    {"Authorization", out.authorization},
                                }});
  return out;
}

// A golden file's text without the one line break that ends the file.
std::string golden_text(const std::filesystem::path& path) {
  // Binary mode compares the bytes as stored, with no line-ending translation.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file without the final newline is flagged. Only one newline is removed, so a file ending in
  // two still keeps one and fails.
  EXPECT_TRUE(text.ends_with('\n')) << path;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Returns the text after the first occurrence of prefix, up to the next newline or the end of the
// text. If the prefix is absent it returns an empty string, so the case fails later on comparison.
// When no newline follows, npos minus from is a huge count and substr stops at the end.
std::string line_after(std::string_view text, std::string_view prefix) {
  const auto start = text.find(prefix);
  if (start == std::string_view::npos) return {};
  const auto from = start + prefix.size();
  return std::string(text.substr(from, text.find('\n', from) - from));
}

SigningCase golden_case(const std::filesystem::path& folder) {
  std::ifstream request(folder / "request.json");
  SigningCase out = inputs_from(nlohmann::json::parse(request));
  out.canonical_request = golden_text(folder / "canonical_request.txt");
  out.string_to_sign = golden_text(folder / "string_to_sign.txt");
  out.signature = golden_text(folder / "signature.txt");
  out.signed_request = golden_text(folder / "signed_request.txt");
  // The timestamp is the line right after the algorithm name. The leading newline in the
  // Authorization prefix makes it match only at the start of a header line.
  out.timestamp = line_after(out.string_to_sign, "AWS4-HMAC-SHA256\n");
  out.authorization = line_after(out.signed_request, "\nAuthorization: ");
  return out;
}

// Each stage is fed the value the code computed, not the expected one, so one early mismatch can
// repeat in later stages. An ASSERT failure returns only from this helper, and the calling loop
// moves on to the next case.
void expect_every_stage(const SigningCase& c) {
  SCOPED_TRACE(c.name);
  // Copied before signing so the final check can show the caller's query is left as given, even
  // though the URL lists it sorted.
  const QueryPairs query_before = c.query;
  // Fractions of a second never reach the timestamp.
  auto timestamp = amz_timestamp(at(c.seconds, 999));
  ASSERT_TRUE(timestamp) << timestamp.error();
  EXPECT_EQ(*timestamp, c.timestamp);

  const auto canonical = canonical_request(c.host, c.path, c.query, *timestamp);
  EXPECT_EQ(canonical, c.canonical_request);
  const auto to_sign = string_to_sign(*timestamp, canonical);
  EXPECT_EQ(to_sign, c.string_to_sign);
  const auto signed_value = signature(c.secret_access_key, *timestamp, to_sign);
  EXPECT_EQ(signed_value, c.signature);
  EXPECT_EQ(authorization_value(c.access_key_id, *timestamp, signed_value), c.authorization);

  // The same inputs go through Settings and sign_get at a different fraction of the second, so
  // both paths must agree.
  const Settings settings{.endpoint = c.host,
                          .access_key_id = c.access_key_id,
                          .secret_access_key = c.secret_access_key,
                          .ca_file = ""};
  auto request = sign_get(settings, c.path, c.query, at(c.seconds, 500));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(as_text(*request), c.signed_request);
  EXPECT_EQ(c.query, query_before);
}

// Every stage against botocore's S3 signer for the same inputs (tests/r2/reference_signer.py).
TEST(Signing, EveryStageMatchesTheReferenceSigner) {
  const auto cases = reference_cases();
  ASSERT_TRUE(cases.is_array()) << "KOLVANE_R2_SIGNING_GOLDEN must name the reference output";
  // A minimum count, so that a truncated or empty reference file cannot pass with few or no cases.
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) expect_every_stage(reference_case(c));
}

// The same for the cases kept as readable files in tests/r2/golden.
TEST(Signing, EveryStageMatchesTheGoldenFiles) {
  std::vector<std::filesystem::path> folders;
  // Each subdirectory is one case and plain files are skipped. Iteration order is unspecified,
  // which does not matter because the cases are independent.
  for (const auto& entry : std::filesystem::directory_iterator(KOLVANE_R2_GOLDEN_DIR)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  ASSERT_GE(folders.size(), 6u);
  for (const auto& folder : folders) expect_every_stage(golden_case(folder));
}

TEST(Signing, UriEncodeKeepsOnlyUnreservedBytes) {
  struct Case {
    std::string text;
    bool encode_slash;
    std::string encoded;
  };
  // encode_slash decides only whether '/' is escaped. "%2F" becomes "%252F", so existing escapes
  // are encoded again rather than kept. Non-ASCII bytes are escaped one by one in upper-case hex.
  // The NUL case needs the length constructor, because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"AZaz09-._~", true, "AZaz09-._~"},
      {"a/b/", false, "a/b/"},
      {"a/b/", true, "a%2Fb%2F"},
      {"a b+c=d", false, "a%20b%2Bc%3Dd"},
      {"100%", false, "100%25"},
      {"%2F", true, "%252F"},
      {"\xC3\xA4\xE2\x82\xAC", false, "%C3%A4%E2%82%AC"},
      {std::string("\x00\x7F\xFF", 3), true, "%00%7F%FF"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri_encode(c.text, c.encode_slash), c.encoded) << c.text;
  }
}

TEST(Signing, HmacFollowsRfc4231IncludingKeysLongerThanTheBlock) {
  struct Case {
    std::string key;
    std::string message;
    std::string hex;
  };
  // Key lengths 64 and 65 straddle the SHA-256 block size: a key longer than 64 bytes is hashed
  // first, while one of exactly 64 bytes is used as it is.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(64, '\xaa'), "x",
       "ce3c639dcb9d8baae5d44c3b8b5e233faab4d1860e07489af5c84f213998bd79"},
      {std::string(65, '\xaa'), "x",
       "c2b9a0a013df029c7d812c5ac18388feef0194ee64fcc5f321d149c06137caa3"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.message)), c.hex);
  // The empty-payload constant that sign_get sends must equal the hash of an empty string.
  EXPECT_EQ(sha256_hex(""), kEmptyPayloadSha256);
}

TEST(Signing, ClockBefore1970FailsAsABuilderError) {
  // Three instants before 1970, one of them a single millisecond early. Each must fail in both
  // amz_timestamp and sign_get with the same "builder error" prefix.
  for (auto when : {at(-1), at(0, -1), at(-86400 * 365)}) {
    auto timestamp = amz_timestamp(when);
    ASSERT_FALSE(timestamp);
    EXPECT_TRUE(timestamp.error().starts_with("builder error")) << timestamp.error();
    auto request = sign_get(test_settings(), "/loaders/", {}, when);
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().starts_with("builder error"));
  }
  // The last millisecond of a second still formats as that second; it is truncated, never rounded
  // up.
  EXPECT_EQ(*amz_timestamp(at(1735689599, 999)), "20241231T235959Z");
}

TEST(Signing, RequestsWithinOneSecondCarryTheSameSignature) {
  // The query is given unsorted. The expected URL lists delimiter first and encodes '/' in the
  // value as %2F.
  const QueryPairs query{{"list-type", "2"}, {"delimiter", "/"}};
  auto first = sign_get(test_settings(), "/loaders/", query, at(1700000000, 1));
  auto second = sign_get(test_settings(), "/loaders/", query, at(1700000000, 998));
  auto later = sign_get(test_settings(), "/loaders/", query, at(1700000001));
  ASSERT_TRUE(first && second && later);
  // Milliseconds 1 and 998 of the same second give identical headers, signature included. One
  // second later the headers differ.
  EXPECT_EQ(first->headers, second->headers);
  EXPECT_NE(first->headers, later->headers);
  EXPECT_EQ(first->url, "https://bucket.example.test:8443/loaders/?delimiter=%2F&list-type=2");
}

TEST(Signing, UnusableSettingsFailWithATextNamingTheSettingButNoValue) {
  struct Case {
    Settings settings;
    std::string error;
  };
  // The messages name the setting only; none of them echoes the rejected endpoint or any key.
  const std::string endpoint_form =
      "KOLVANE_R2_ENDPOINT must be a host or host:port, without scheme, path or user (https is "
      "implied)";
  auto with_endpoint = [](std::string endpoint) {
    Settings s = test_settings();
    s.endpoint = std::move(endpoint);
    return s;
  };
  Settings no_id = test_settings();
  no_id.access_key_id.clear();
  Settings no_secret = test_settings();
  no_secret.secret_access_key.clear();
  // Settings{} leaves every field empty, yet the expected error names the endpoint, so the
  // endpoint is checked before the keys.
  const Case cases[] = {
      {Settings{}, "KOLVANE_R2_ENDPOINT is not set"},
      {no_id, "KOLVANE_R2_ACCESS_KEY_ID is not set"},
      {no_secret, "KOLVANE_R2_SECRET_ACCESS_KEY is not set"},
      {with_endpoint("https://bucket.example.test"), endpoint_form},
      {with_endpoint("bucket.example.test/loaders"), endpoint_form},
      {with_endpoint("user@bucket.example.test"), endpoint_form},
      {with_endpoint("bucket.example.test:0"), endpoint_form},
      {with_endpoint("bucket.example.test:65536"), endpoint_form},
      {with_endpoint("bucket.example.test:"), endpoint_form},
      {with_endpoint("bucket.example.test?x"), endpoint_form},
      {with_endpoint("bucket example"), endpoint_form},
      {with_endpoint("[::1"), endpoint_form},
      // Bracketed hosts hold an IPv6 address and nothing else.
      {with_endpoint("[11]"), endpoint_form},
      {with_endpoint("[11]:443"), endpoint_form},
      {with_endpoint("[]"), endpoint_form},
      {with_endpoint("[::1]x"), endpoint_form},
      {with_endpoint("[::1]:"), endpoint_form},
      {with_endpoint("[1:2:3:4:5:6:7:8:9]"), endpoint_form},
      {with_endpoint("[fe80::1%25eth0]"), endpoint_form},
      {with_endpoint("[127.0.0.1]"), endpoint_form},
      // Numeric forms that URL parsers turn into other addresses, and broken names.
      {with_endpoint("127.1"), endpoint_form},
      {with_endpoint("0x7f.0.0.1"), endpoint_form},
      {with_endpoint("127.0.0.01"), endpoint_form},
      {with_endpoint("1.2.3.4.5"), endpoint_form},
      {with_endpoint("bucket..example"), endpoint_form},
      {with_endpoint("bucket.example."), endpoint_form},
      {with_endpoint(".bucket.example"), endpoint_form},
      {with_endpoint("-bucket.example"), endpoint_form},
      {with_endpoint("bucket-.example"), endpoint_form},
      {with_endpoint("bucket.example-"), endpoint_form},
      {with_endpoint(std::string(64, 'a') + ".example"), endpoint_form},
      {with_endpoint("bucket_1.example"), endpoint_form},
      {with_endpoint("b\xC3\xA4r.example"), endpoint_form},
      {with_endpoint("bucket.example:1:2"), endpoint_form},
  };
  for (const auto& c : cases) {
    auto request = sign_get(c.settings, "/loaders/", {}, at(1700000000));
    ASSERT_FALSE(request) << c.settings.endpoint;
    EXPECT_EQ(request.error(), c.error) << c.settings.endpoint;
  }
  // Accepted forms include a leading zero in the port, upper-case letters, labels that start with
  // a digit, punycode names and IPv4-mapped IPv6.
  for (const char* endpoint :
       {"127.0.0.1", "127.0.0.1:9000", "r2.example.test", "[::1]:8443", "[::1]", "localhost",
        "[2001:db8::7]:443", "[::ffff:127.0.0.1]", "ACCOUNT.r2.cloudflarestorage.com",
        "xn--bcher-kva.example", "a-b.c-d.example:08443", "1bucket.example"}) {
    EXPECT_FALSE(settings_problem(with_endpoint(endpoint))) << endpoint;
    // curl takes the signed URL as it is: the host it connects to is the host that was signed.
    auto request = sign_get(with_endpoint(endpoint), "/loaders/", {}, at(1700000000));
    ASSERT_TRUE(request) << endpoint;
    // The unique_ptr frees the CURLU handle on every exit, including a failed ASSERT.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, request->url.c_str(), 0), CURLUE_OK)
        << endpoint;
    char* host = nullptr;
    ASSERT_EQ(curl_url_get(url.get(), CURLUPART_HOST, &host, 0), CURLUE_OK) << endpoint;
    const std::string parsed(host);
    curl_free(host);
    const std::string_view given(endpoint);
    EXPECT_EQ(parsed,
              given.substr(0, given.starts_with('[') ? given.find(']') + 1 : given.find(':')))
        << endpoint;
  }
}

}  // namespace
}  // namespace kolvane::r2
