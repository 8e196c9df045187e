/*
 * Tests the HTTP layer of the client against the fault server and the bucket server. It covers
 * which headers a signed request carries and how its path is encoded, and what happens with
 * missing settings, bad trust settings or wrong certificates. It also covers connecting that
 * stalls or is refused, proxies from the environment, and how connections are shared across
 * requests and threads. Transport failures are checked against curl's own texts, and configuration
 * problems against the client's own texts. Each test resets the shared server it uses, so the
 * requests that server logs belong to that test alone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bucket_fixtures.hpp"
#include "r2/http_client.hpp"
#include "support/bounded_call.hpp"

namespace kolvane::r2::test {
namespace {

using kolvane::testing::ended_within;

// Header names are matched without regard to case: each key is lowered before it is compared with
// `name`, which callers pass in lower case. Every match is returned, so a header sent twice shows
// up as two entries.
std::vector<std::string> header_values(const FaultServer::Request& request, std::string name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : request.headers) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower == name) values.push_back(value);
  }
  return values;
}

TEST(HttpClient, SendsTheSignedHeadersPlusUserAgentAndAcceptOnly) {
  auto& server = FaultServer::shared();
  server.reset();
  // The key holds a space and two non-ASCII bytes, so the target on the wire must show them
  // percent-encoded.
  server.route("/loaders/a b/\xC3\xA4.exe", {FaultResponse::reply(200, {"x"})});
  const Settings settings = server.settings();
  auto client = client_for(settings);
  ASSERT_TRUE(client);

  auto bytes = get_object(*client, "a b/\xC3\xA4.exe");
  ASSERT_TRUE(bytes) << bytes.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  // The trailing '?' is the empty query the request is sent with.
  EXPECT_EQ(request.target, "/loaders/a%20b/%C3%A4.exe?");

  // Names are lowered and sorted, so the check ignores the order and case the client uses. Exactly
  // these six headers may be sent, no more.
  std::vector<std::string> names;
  for (const auto& header : request.headers) {
    std::string lower = header.first;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "authorization", "host", "user-agent",
                                             "x-amz-content-sha256", "x-amz-date"}));
  EXPECT_EQ(header_values(request, "host"), std::vector<std::string>{settings.endpoint});
  EXPECT_EQ(header_values(request, "user-agent"), std::vector<std::string>{"Kolvane/0.1"});
  EXPECT_EQ(header_values(request, "accept"), std::vector<std::string>{"*/*"});
  // A GET has no body, so this header carries the constant for an empty payload.
  EXPECT_EQ(header_values(request, "x-amz-content-sha256"),
            std::vector<std::string>{std::string(kEmptyPayloadSha256)});
  const auto authorization = header_values(request, "authorization");
  ASSERT_EQ(authorization.size(), 1u);
  // Only the start of Authorization is checked, because the signature changes with x-amz-date.
  EXPECT_TRUE(
      authorization[0].starts_with("AWS4-HMAC-SHA256 Credential=" + settings.access_key_id + "/"));
}

TEST(HttpClient, PathsGoOutExactlyAsSigned) {
  auto& server = FaultServer::shared();
  // Dot segments and doubled slashes go out as written, not normalised. '%', '+' and '=' are
  // encoded while '~' and '/' are not. The server sees exactly the path the signature covered.
  const std::pair<std::string, std::string> cases[] = {
      {"a/../b.exe", "/loaders/a/../b.exe?"},
      {"x//y/./z", "/loaders/x//y/./z?"},
      {"100%/+=~.exe", "/loaders/100%25/%2B%3D~.exe?"},
  };
  for (const auto& [key, target] : cases) {
    server.reset();
    server.route("/loaders/" + key, {FaultResponse::reply(200, {"x"})});
    auto client = client_for(server.settings());
    auto bytes = get_object(*client, key);
    ASSERT_TRUE(bytes) << key << ": " << bytes.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, target);
  }
}

TEST(HttpClient, MissingSettingsFailEveryOperationWithoutARequest) {
  // The client still builds, so start-up never depends on the settings.
  auto client = client_for(Settings{});
  ASSERT_TRUE(client);
  const std::string text = "KOLVANE_R2_ENDPOINT is not set";
  auto objects = list_objects(*client, "alpha");
  auto folders = list_folders(*client);
  auto bytes = get_object(*client, "info.json");
  test::TempFolder dir;
  auto downloaded = download_object(*client, "alpha/1.0.exe", dir.path() / "1.0.exe",
                                    ProgressThrottle([](auto, auto) {}));
  // All four fail with the same text, and the download leaves the folder empty.
  ASSERT_FALSE(objects || folders || bytes || downloaded);
  EXPECT_EQ(objects.error(), text);
  EXPECT_EQ(folders.error(), text);
  EXPECT_EQ(bytes.error(), text);
  EXPECT_EQ(downloaded.error(), text);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // fetch_info_files fails as a whole here instead of reporting the folder as absent.
  auto infos = fetch_info_files(*client, {"alpha"});
  ASSERT_FALSE(infos);
  EXPECT_EQ(infos.error(), text);
}

TEST(HttpClient, ExtraTrustProblemsAndUntrustedServersFailClearly) {
  const Settings good = FaultServer::shared().settings();
  test::TempFolder dir;
  test::write_file(dir.path() / "not-pem.txt", "no certificate here\n");
  struct Case {
    std::string ca_file;
    std::string error_start;
  };
  // A missing file and a file without PEM certificates fail with the client's own texts. An empty
  // ca_file leaves only the system roots, against which the fault server's certificate fails in
  // curl's words.
  const Case cases[] = {
      {(dir.path() / "missing.pem").string(),
       "KOLVANE_R2_CA_FILE cannot be read: No such file or directory (os error 2)"},
      {(dir.path() / "not-pem.txt").string(),
       "KOLVANE_R2_CA_FILE holds no readable PEM certificate"},
      // Only the system roots: the test CA is unknown, and curl says so.
      {"", "SSL peer certificate or SSH remote key was not OK"},
  };
  for (const auto& c : cases) {
    Settings settings = good;
    settings.ca_file = c.ca_file;
    auto client = client_for(settings);
    ASSERT_TRUE(client);
    auto bytes = get_object(*client, "info.json");
    ASSERT_FALSE(bytes) << c.ca_file;
    EXPECT_TRUE(bytes.error().starts_with(c.error_start)) << bytes.error();
    // No error text may contain the secret key.
    EXPECT_EQ(bytes.error().find(settings.secret_access_key), std::string::npos);
  }
}

TEST(HttpClient, CertificatesForAnotherHostOrFromAnUntrustedCaAreRefused) {
  auto& server = FaultServer::shared();
  server.reset();
  server.route("/loaders/info.json", {FaultResponse::reply(200, {"{}"})});
  struct Case {
    std::string name;
    Settings settings;
    std::string error;  // empty: success
  };
  // The same server is reached through listeners that present a certificate for another host or
  // one from a CA the settings do not trust.
  const Case cases[] = {
      {"the test CA's certificate for this host", server.settings(), ""},
      {"the test CA's certificate for another host",
       server.settings(kolvane::testing::FaultListener::other_host),
       "SSL peer certificate or SSH remote key was not OK: SSL: no alternative certificate "
       "subject name matches target host name '127.0.0.1'"},
      {"another CA's certificate for this host",
       server.settings(kolvane::testing::FaultListener::untrusted_ca),
       "SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get "
       "local issuer certificate"},
  };
  for (const auto& c : cases) {
    auto client = client_for(c.settings);
    ASSERT_TRUE(client);
    auto bytes = get_object(*client, "info.json");
    auto folders = list_folders(*client);
    // For the trusted case only the read is checked; list_folders' result is not judged there.
    if (c.error.empty()) {
      EXPECT_TRUE(bytes) << c.name << ": " << bytes.error();
      continue;
    }
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
    ASSERT_FALSE(folders) << c.name;
    // A listing must fail with exactly the same text as a read of an object.
    EXPECT_EQ(folders.error(), c.error) << c.name;
  }
}

TEST(HttpClient, ConnectingIsBoundedByTheConnectLimit) {
  // The port takes TCP connections in and never answers the TLS handshake.
  auto client = client_for(FaultServer::shared().settings(kolvane::testing::FaultListener::silent),
                           kShortConnectLimits);
  ASSERT_TRUE(client);
  // curl's text for a TLS handshake that runs past the 1 s connect limit of kShortConnectLimits.
  const std::string text = "Timeout was reached: SSL connection timeout";
  const std::string hangs = " did not end: the connect limit does not hold";
  auto bytes = ended_within([client] { return get_object(*client, "info.json"); });
  ASSERT_TRUE(bytes) << "get_object" << hangs;
  ASSERT_FALSE(*bytes);
  EXPECT_EQ(bytes->error(), text);
  test::TempFolder dir;
  auto downloaded = ended_within([client, destination = dir.path() / "1.0.exe"] {
    return download_object(*client, "alpha/1.0.exe", destination,
                           ProgressThrottle([](auto, auto) {}));
  });
  ASSERT_TRUE(downloaded) << "download_object" << hangs;
  ASSERT_FALSE(*downloaded);
  EXPECT_EQ(downloaded->error(), text);
  // The download gave up before the head, so it made neither a folder nor a part file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Unlike get_object, fetch_info_files succeeds when connecting times out and reports both
  // folders as absent.
  auto infos_run = ended_within([client] { return fetch_info_files(*client, {"alpha", "beta"}); });
  ASSERT_TRUE(infos_run) << "fetch_info_files" << hangs;
  auto& infos = *infos_run;
  ASSERT_TRUE(infos) << infos.error();
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_FALSE((*infos)[0].bytes || (*infos)[1].bytes);
}

TEST(HttpClient, TheRealLimitsAreThirtySeconds) {
  const Limits limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(30));
  EXPECT_EQ(limits.stall, std::chrono::seconds(30));
}

TEST(HttpClient, TransportFailuresCarryCurlsTextAndDetail) {
  Settings settings = FaultServer::shared().settings();
  // The test relies on nothing listening on port 1, so connecting is refused. curl's text is
  // followed by detail that names the address.
  settings.endpoint = "127.0.0.1:1";
  auto client = client_for(settings);
  ASSERT_TRUE(client);
  auto bytes = get_object(*client, "info.json");
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().starts_with("Couldn't connect to server: ")) << bytes.error();
  EXPECT_NE(bytes.error().find("127.0.0.1"), std::string::npos) << bytes.error();
}

TEST(HttpClient, ProxiesComeFromTheEnvironment) {
  auto& server = FaultServer::shared();
  server.reset();
  server.route("/loaders/info.json", {FaultResponse::reply(200, {"{}"})});
  auto client = client_for(server.settings());
  ASSERT_TRUE(client);
  // A proxy that refuses connections: requests must try it, unless NO_PROXY exempts the host.
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  auto through_proxy = get_object(*client, "info.json");
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto exempt = get_object(*client, "info.json");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  ASSERT_FALSE(through_proxy);
  EXPECT_TRUE(through_proxy.error().starts_with("Couldn't connect to server"))
      << through_proxy.error();
  EXPECT_TRUE(exempt) << exempt.error();
}

TEST(HttpClient, SequentialRequestsShareOneConnection) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  bucket.put("info.json", "{}");
  auto client = client_for(bucket.settings());
  ASSERT_TRUE(client);
  // Counted from here, because the shared bucket server keeps counting across tests.
  const int before = bucket.connections();
  for (int i = 0; i < 20; ++i) {
    auto bytes = get_object(*client, "info.json");
    ASSERT_TRUE(bytes) << bytes.error();
  }
  // Twenty reads in a row open one connection between them: the first one is kept and reused.
  EXPECT_EQ(bucket.connections() - before, 1);
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  auto& bucket = BucketServer::shared();
  bucket.reset();
  for (int i = 0; i < 8; ++i) bucket.put("t" + std::to_string(i) + "/info.json", std::to_string(i));
  auto client = client_for(bucket.settings());
  ASSERT_TRUE(client);
  // Each thread writes only its own slot, so no lock is needed. The slots are read only after
  // every join.
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // In each round the threads read different keys, (t + round) % 8, so all eight keys are
        // read at once.
        const std::string key = "t" + std::to_string((t + round) % 8) + "/info.json";
        auto bytes = get_object(*client, key);
        if (!bytes) {
          failures[t] = bytes.error();
        } else if (*bytes != std::to_string((t + round) % 8)) {
          failures[t] = "wrong bytes for " + key;
        }
        // list_objects looks under "t<t>/", which holds exactly one object.
        auto listed = list_objects(*client, "t" + std::to_string(t));
        if (!listed || listed->size() != 1) failures[t] = listed ? "wrong listing" : listed.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace kolvane::r2::test
