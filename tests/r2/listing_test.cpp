/*
 * Tests listing and reading. list_objects and list_folders run against the bucket server and
 * against hand-written XML pages from the fault server. get_object's status handling is checked,
 * as is fetch_info_files, which reads each folder's info.json and returns them in the given order,
 * with missing ones empty. The fault-server cases cover paging with continuation tokens, strict
 * IsTruncated parsing, loose or broken XML, error bodies, cut or silent bodies, and a repeated
 * token. BucketListing works on the shared bucket server and FaultListing on the shared fault
 * server; each resets its server and builds a fresh client in SetUp, so logged requests belong to
 * the current test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bucket_fixtures.hpp"
#include "r2/http_client.hpp"
#include "support/bounded_call.hpp"
#include "support/file_limit.hpp"

namespace kolvane::r2::test {
namespace {

using kolvane::testing::ended_within;

using Entries = std::vector<ObjectEntry>;
using Names = std::vector<std::string>;
using kolvane::testing::SoftFileLimit;

// Wraps `inner` in the XML declaration and a ListBucketResult element, so each case writes only
// the elements it varies.
std::string page(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>" + inner +
         "</ListBucketResult>";
}

// The request targets the fault server logged, in arrival order.
std::vector<std::string> targets(FaultServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request.target);
  return out;
}

class BucketListing : public ::testing::Test {
 protected:
  void SetUp() override {
    bucket.reset();
    client = client_for(bucket.settings());
    ASSERT_TRUE(client);
  }
  BucketServer& bucket = BucketServer::shared();
  HttpClientPtr client;
};

TEST_F(BucketListing, ObjectsOfOneFolderWithSizes) {
  bucket.put("alpha/1.0.exe", "abc");
  bucket.put("alpha/bin/data 1+\xC3\xA4.bin", std::string(1000, 'd'));
  bucket.put("alpha/info.json", "{}");
  // alphabet/x must not be listed: the prefix goes out as "alpha/", so one folder's name never
  // matches as the start of another's.
  bucket.put("alphabet/x", "no");
  bucket.put("beta/2.0.exe", "b");
  // Requests made by the puts are dropped, so only the listing's own request is compared below.
  bucket.clear_requests();

  auto entries = list_objects(*client, "alpha");
  ASSERT_TRUE(entries) << entries.error();
  // Sizes come from the listing. The key with a space, a '+' and non-ASCII bytes comes back
  // exactly as stored.
  EXPECT_EQ(*entries, (Entries{{"alpha/1.0.exe", 3},
                               {"alpha/bin/data 1+\xC3\xA4.bin", 1000},
                               {"alpha/info.json", 2}}));
  // One request. The query parameters are sorted by name, and the slash of the prefix is
  // percent-encoded.
  EXPECT_EQ(bucket.requests(), Names{"GET /loaders/?list-type=2&prefix=alpha%2F"});

  // A prefix that matches nothing gives an empty list, not an error.
  auto empty = list_objects(*client, "gamma");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(BucketListing, FoldersFromCommonPrefixes) {
  bucket.put("info.json", "{}");
  bucket.put("alpha/1.0.exe", "a");
  bucket.put("alpha/sub/x", "a");
  bucket.put("beta gamma/2.0.exe", "b");
  bucket.clear_requests();

  // Folders are the common prefixes under the '/' delimiter, without their slash. The top-level
  // info.json is no folder, and alpha/sub counts only as part of alpha.
  auto folders = list_folders(*client);
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(*folders, (Names{"alpha", "beta gamma"}));
  EXPECT_EQ(bucket.requests(), Names{"GET /loaders/?delimiter=%2F&list-type=2"});
}

TEST_F(BucketListing, WholeObjectsAndMissingOnes) {
  // Twelve bytes including a NUL, so the string needs an explicit length. get_object must return
  // them unaltered.
  const std::string bytes("\x00\x01\xFF binary\r\n", 12);
  bucket.put("alpha/info.json", bytes);
  auto read = get_object(*client, "alpha/info.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);

  auto missing = get_object(*client, "beta/info.json");
  ASSERT_FALSE(missing);
  // A missing object is an error for get_object; only fetch_info_files turns it into an empty
  // entry.
  EXPECT_EQ(missing.error(), "R2 get 'beta/info.json' failed (404 Not Found)");
}

TEST_F(BucketListing, AWrongSecretIsRefusedWithTheServersBody) {
  Settings settings = bucket.settings();
  settings.secret_access_key = std::string(64, 'f');
  auto wrong = client_for(settings);
  auto entries = list_objects(*wrong, "alpha");
  ASSERT_FALSE(entries);
  // The server's XML body follows the status in the error text, and the secret never appears in
  // it.
  EXPECT_TRUE(entries.error().starts_with("R2 list failed (403 Forbidden): <?xml"))
      << entries.error();
  EXPECT_NE(entries.error().find("SignatureDoesNotMatch"), std::string::npos);
  EXPECT_EQ(entries.error().find(settings.secret_access_key), std::string::npos);
}

TEST_F(BucketListing, InfoFilesInTheGivenOrderMissingOnesEmpty) {
  bucket.put("alpha/info.json", "A");
  bucket.put("gamma/info.json", "G");
  // Entries follow the order of the folders asked for, and a folder without info.json gets
  // nullopt, not an error.
  auto infos = fetch_info_files(*client, {"alpha", "beta", "gamma"});
  ASSERT_TRUE(infos) << infos.error();
  ASSERT_EQ(infos->size(), 3u);
  EXPECT_EQ((*infos)[0].folder, "alpha");
  EXPECT_EQ((*infos)[0].bytes, "A");
  EXPECT_EQ((*infos)[1].folder, "beta");
  EXPECT_EQ((*infos)[1].bytes, std::nullopt);
  EXPECT_EQ((*infos)[2].folder, "gamma");
  EXPECT_EQ((*infos)[2].bytes, "G");

  bucket.clear_requests();
  // An empty folder list gives an empty result and sends no request at all.
  auto none = fetch_info_files(*client, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(bucket.requests().empty());
}

TEST_F(BucketListing, InfoFilesOfManyFoldersAllArriveUnderALowFileLimit) {
  // Far more folders than the lowered limit has descriptors: the reads must wait their turn.
  constexpr int kFolders = 1500;
  std::vector<std::pair<std::string, std::string>> objects;
  std::vector<std::string> folders;
  for (int i = 0; i < kFolders; ++i) {
    folders.push_back("f" + std::to_string(i));
    // Folders 3, 103, ..., 1403 get no info.json, so 15 of the 1500 must come back empty.
    if (i % 100 != 3) objects.emplace_back(folders.back() + "/info.json", "info " + folders.back());
  }
  // Stored before connections_before is read, so the connections that storing needs are not
  // counted.
  bucket.put_many(objects);
  const int connections_before = bucket.connections();

  // Declared before the block, so the result outlives the lowered limit's scope.
  Result<std::vector<FolderInfo>> fetched = fail("not run");
  {
    SoftFileLimit limit(256);
    ASSERT_TRUE(limit.ok());
    fetched = fetch_info_files(*client, folders);
  }
  ASSERT_TRUE(fetched) << fetched.error();
  const auto& infos = *fetched;
  ASSERT_EQ(infos.size(), folders.size());
  // Every entry is in its folder's position, even though the reads had to wait for descriptors.
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(infos[i].folder, folders[i]);
    if (i % 100 == 3) {
      EXPECT_FALSE(infos[i].bytes) << folders[i];
    } else {
      EXPECT_EQ(infos[i].bytes, "info " + folders[i]);
    }
  }
  // A refused read with a small body keeps its connection too, so none is opened past the
  // budget.
  EXPECT_LE(bucket.connections() - connections_before, static_cast<int>(connection_budget(256)));
}

class FaultListing : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    client = client_for(server.settings());
    ASSERT_TRUE(client);
  }
  FaultServer& server = FaultServer::shared();
  HttpClientPtr client;
};

TEST_F(FaultListing, FollowsContinuationTokensAcrossPages) {
  server.route("/loaders/",
               {FaultResponse::reply(
                    200, {page("<IsTruncated>true</IsTruncated><Key>alpha/a</Key><Size>1</Size>"
                               "<NextContinuationToken>t/+= x</NextContinuationToken>")}),
                FaultResponse::reply(
                    200, {page("<IsTruncated>true</IsTruncated><Key>alpha/b</Key><Size>2</Size>"
                               "<NextContinuationToken></NextContinuationToken>")}),
                FaultResponse::reply(200, {page("<IsTruncated>false</IsTruncated><Key>alpha/c</Key>"
                                                "<Size>3</Size>")})});
  auto entries = list_objects(*client, "alpha");
  ASSERT_TRUE(entries) << entries.error();
  // Entries of all three pages are joined in order; the third page's IsTruncated false ends the
  // listing.
  EXPECT_EQ(*entries, (Entries{{"alpha/a", 1}, {"alpha/b", 2}, {"alpha/c", 3}}));
  EXPECT_EQ(targets(server),
            (Names{"/loaders/?list-type=2&prefix=alpha%2F",
                   "/loaders/?continuation-token=t%2F%2B%3D%20x&list-type=2&prefix=alpha%2F",
                   "/loaders/?continuation-token=&list-type=2&prefix=alpha%2F"}));
}

TEST_F(FaultListing, OnlyAnExactTrueWithATokenAsksForMore) {
  const std::string token = "<NextContinuationToken>t</NextContinuationToken>";
  // More is asked for only when IsTruncated is exactly "true" and a NextContinuationToken is
  // present. Changed case, surrounding spaces, false, a missing element or a missing token all
  // make the first page final.
  const std::string cases[] = {
      "<IsTruncated>True</IsTruncated>" + token,  "<IsTruncated>TRUE</IsTruncated>" + token,
      "<IsTruncated> true</IsTruncated>" + token, "<IsTruncated>true </IsTruncated>" + token,
      "<IsTruncated>false</IsTruncated>" + token, token,
      "<IsTruncated>true</IsTruncated>",          "<IsTruncated/>" + token,
  };
  for (const auto& inner : cases) {
    server.reset();
    server.route("/loaders/",
                 {FaultResponse::reply(200, {page(inner + "<Key>k/1</Key><Size>4</Size>")}),
                  FaultResponse::reply(500, {"second page"})});
    auto entries = list_objects(*client, "k");
    ASSERT_TRUE(entries) << inner << ": " << entries.error();
    EXPECT_EQ(*entries, (Entries{{"k/1", 4}})) << inner;
    EXPECT_EQ(server.requests().size(), 1u) << inner;
  }
}

TEST_F(FaultListing, KeysWithoutSizesAndBrokenXml) {
  struct Case {
    std::string body;
    Entries entries;
  };
  // A Size that is not a number, or no Size at all, counts as 0. Entities are decoded, and
  // whitespace around a size is ignored. A body cut inside a key keeps the entries completed
  // before the cut. A body that is not XML, or an empty one, gives an empty list, not an error.
  const Case cases[] = {
      {page("<Key>a</Key><Size>1</Size><Key>b</Key><Size>x</Size><Key>c</Key>"),
       {{"a", 1}, {"b", 0}, {"c", 0}}},
      {page("<Contents><Key>a&amp;b &lt;1&gt;</Key><Size>\n 7 \n</Size></Contents>"),
       {{"a&b <1>", 7}}},
      {"<ListBucketResult><Key>a</Key><Size>5</Size><Key>b", {{"a", 5}}},
      {"not xml at all", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    server.reset();
    server.route("/loaders/", {FaultResponse::reply(200, {c.body})});
    auto entries = list_objects(*client, "x");
    ASSERT_TRUE(entries) << c.body << ": " << entries.error();
    EXPECT_EQ(*entries, c.entries) << c.body;
  }
}

TEST_F(FaultListing, AFailedPageDropsEarlierPagesAndShowsTheBody) {
  // The body holds a byte that is not valid UTF-8, and the error text must show it replaced, not
  // copied.
  const std::string error_body = "<Error><Code>AccessDenied</Code>\xFF</Error>";
  server.route("/loaders/", {FaultResponse::reply(
                                 200, {page("<IsTruncated>true</IsTruncated><Key>a</Key>"
                                            "<NextContinuationToken>t</NextContinuationToken>")}),
                             FaultResponse::reply(403, {error_body})});
  // The first page's entry is dropped: a failure on any page fails the whole listing.
  auto entries = list_objects(*client, "a");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(),
            "R2 list failed (403 Forbidden): <Error><Code>AccessDenied</Code>\xEF\xBF\xBD</Error>");
}

TEST_F(FaultListing, FoldersLoseEveryTrailingSlash) {
  server.route(
      "/loaders/",
      {FaultResponse::reply(200, {page("<Prefix></Prefix><Delimiter>/</Delimiter>"
                                       "<CommonPrefixes><Prefix>alpha/</Prefix></CommonPrefixes>"
                                       "<CommonPrefixes><Prefix>beta//</Prefix></CommonPrefixes>"
                                       "<CommonPrefixes><Prefix>/</Prefix></CommonPrefixes>"
                                       "<IsTruncated>true</IsTruncated>"
                                       "<NextContinuationToken>n</NextContinuationToken>")}),
       FaultResponse::reply(200,
                            {page("<CommonPrefixes><Prefix>gamma/</Prefix></CommonPrefixes>")})});
  auto folders = list_folders(*client);
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(*folders, (Names{"alpha", "beta", "", "gamma"}));
  EXPECT_EQ(targets(server), (Names{"/loaders/?delimiter=%2F&list-type=2",
                                    "/loaders/?continuation-token=n&delimiter=%2F&list-type=2"}));
}

TEST_F(FaultListing, ReadsShowTheStatusWithOurOwnPhrase) {
  struct Case {
    int status;
    std::string error;  // empty: success
  };
  // Any 2xx status is a success, including 204 with an empty body. 3xx statuses fail, and
  // redirects are not followed. The phrase always comes from the client's own table, never the
  // server's reason, and 599 gets the table's unknown-status text.
  const Case cases[] = {
      {200, ""},
      {204, ""},
      {299, ""},
      {301, "R2 get 'alpha/info.json' failed (301 Moved Permanently)"},
      {403, "R2 get 'alpha/info.json' failed (403 Forbidden)"},
      {404, "R2 get 'alpha/info.json' failed (404 Not Found)"},
      {418, "R2 get 'alpha/info.json' failed (418 I'm a teapot)"},
      {503, "R2 get 'alpha/info.json' failed (503 Service Unavailable)"},
      {599, "R2 get 'alpha/info.json' failed (599 <unknown status code>)"},
  };
  for (const auto& c : cases) {
    server.reset();
    FaultResponse response = FaultResponse::reply(c.status, {c.status == 204 ? "" : "body"});
    response.reason = "Server Phrase";
    // A Location header gives the 301 something a client could follow, so the single logged
    // request shows that none was followed.
    if (c.status == 301) response.headers = {{"Location", "/loaders/other"}};
    server.route("/loaders/alpha/info.json", {response});
    auto bytes = get_object(*client, "alpha/info.json");
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.status << ": " << bytes.error();
      EXPECT_EQ(*bytes, c.status == 204 ? "" : "body");
    } else {
      ASSERT_FALSE(bytes) << c.status;
      EXPECT_EQ(bytes.error(), c.error);
    }
    EXPECT_EQ(server.requests().size(), 1u) << "redirects are not followed";
  }
}

TEST_F(FaultListing, ABodyCutShortIsAnError) {
  FaultResponse cut = FaultResponse::reply(200, {std::string(1000, 'x')});
  // The declared length is 1000 but only 400 body bytes are sent.
  cut.cut_after = 400;
  server.route("/loaders/alpha/info.json", {cut});
  auto bytes = get_object(*client, "alpha/info.json");
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().starts_with("Transferred a partial file")) << bytes.error();

  // The same cut body routed to the listing path: a listing page cut short also fails instead of
  // parsing what arrived.
  server.route("/loaders/", {cut});
  auto entries = list_objects(*client, "alpha");
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().starts_with("Transferred a partial file")) << entries.error();
}

TEST_F(FaultListing, ARepeatedContinuationTokenEndsTheListing) {
  // A truncated page with one key whose NextContinuationToken is `token`.
  auto truncated = [](const std::string& token) {
    return FaultResponse::reply(
        200, {page("<IsTruncated>true</IsTruncated><Key>k</Key><Prefix>p/</Prefix>"
                   "<NextContinuationToken>" +
                   token + "</NextContinuationToken>")});
  };
  struct Case {
    std::vector<std::string> tokens;  // one page each; the last one comes once more
    std::size_t requests;
  };
  // A token seen on any earlier page ends the listing, not only the one just before. For {a, b,
  // a}: the pages give a, then b, then a again, so the third request ends it. {t} and {""} end at
  // the second request, so an empty token is remembered too.
  const Case cases[] = {
      {{"t"}, 2},
      {{"a", "b", "a"}, 3},
      {{"a", "b", "c", "b"}, 4},
      {{""}, 2},
  };
  for (const auto& c : cases) {
    std::vector<FaultResponse> pages;
    for (const auto& token : c.tokens) pages.push_back(truncated(token));
    // The last token appears once more, so the repeat comes one page after the case's tokens even
    // when it did not come sooner.
    pages.push_back(truncated(c.tokens.back()));
    // A client that went on past the repeat meets this, instead of listing for ever.
    pages.push_back(FaultResponse::reply(500, {"listed past a repeated token"}));
    server.reset();
    server.route("/loaders/", pages);
    auto entries = list_objects(*client, "alpha");
    ASSERT_FALSE(entries) << c.tokens.size();
    // The error names what was being listed: the objects under 'alpha/' here, the bucket's folders
    // below.
    EXPECT_EQ(entries.error(),
              "R2 list failed: the server repeated a continuation token while listing the "
              "objects under 'alpha/', so the listing would never end");
    EXPECT_EQ(server.requests().size(), c.requests);

    server.reset();
    // Routed afresh after the reset, so list_folders meets the same pages from the first one.
    server.route("/loaders/", pages);
    auto folders = list_folders(*client);
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error(),
              "R2 list failed: the server repeated a continuation token while listing the "
              "bucket's folders, so the listing would never end");
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST_F(FaultListing, ARefusedReadIsJudgedAtItsHead) {
  // Whatever becomes of the body, a read that waited for it would end in a time-out text.
  auto quick = client_for(server.settings(), kShortLimits);
  ASSERT_TRUE(quick);
  // Each body would make a read that waited for it run into the stall limit: bytes still owed on a
  // closed connection, a held connection, or a hold partway through a chunked body.
  const FaultResponse cases[] = {
      FaultResponse::reply(403, {"<Error/>"}).with_declared_length(500).with_close_after_head(),
      FaultResponse::reply(403, {"<Error/>"}).with_hold_after(0),
      FaultResponse::reply(403, {"<Error>...</Error>"}).as_chunked().with_hold_after(4),
  };
  for (const auto& response : cases) {
    server.reset();
    server.route("/loaders/alpha/info.json", {response});
    server.route("/loaders/beta/info.json", {FaultResponse::reply(200, {"B"})});
    auto bytes = get_object(*quick, "alpha/info.json");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "R2 get 'alpha/info.json' failed (403 Forbidden)");
    // fetch_info_files counts the refused alpha as absent and still returns beta.
    auto infos = fetch_info_files(*quick, {"alpha", "beta"});
    ASSERT_TRUE(infos) << infos.error();
    ASSERT_EQ(infos->size(), 2u);
    EXPECT_FALSE((*infos)[0].bytes);
    EXPECT_EQ((*infos)[1].bytes, "B");
  }
}

TEST_F(FaultListing, SilenceFailsReadsAndListingsWithCurlsText) {
  auto quick = client_for(server.settings(), kShortLimits);
  ASSERT_TRUE(quick);
  const std::string text = "Timeout was reached: Operation too slow.";
  // The read is silent before its head and the listing after its head, so both places must be
  // bounded by the stall limit.
  server.route("/loaders/alpha/info.json",
               {FaultResponse::reply(200, {"{}"}).with_hold_before_head()});
  server.route("/loaders/", {FaultResponse::reply(200, {page("<Key>a</Key>")}).with_hold_after(0)});
  const std::string hangs = " did not end: the stall limit does not hold";
  auto bytes = ended_within([quick] { return get_object(*quick, "alpha/info.json"); });
  ASSERT_TRUE(bytes) << "get_object" << hangs;
  ASSERT_FALSE(*bytes);
  EXPECT_TRUE(bytes->error().starts_with(text)) << bytes->error();
  auto entries = ended_within([quick] { return list_objects(*quick, "alpha"); });
  ASSERT_TRUE(entries) << "list_objects" << hangs;
  ASSERT_FALSE(*entries);
  EXPECT_TRUE(entries->error().starts_with(text)) << entries->error();
}

TEST_F(FaultListing, SilentInfoFilesCountAsAbsent) {
  auto quick = client_for(server.settings(), kShortLimits);
  ASSERT_TRUE(quick);
  // Silence before the head (beta) and after the first chunk (gamma) both make the folder count as
  // absent, while the answering folders around them still arrive. get_object, by contrast, fails
  // on silence.
  server.route("/loaders/alpha/info.json", {FaultResponse::reply(200, {"A"})});
  server.route("/loaders/beta/info.json",
               {FaultResponse::reply(200, {"B"}).with_hold_before_head()});
  server.route("/loaders/gamma/info.json",
               {FaultResponse::reply(200, {"G1", "G2"}).with_hold_after(1)});
  server.route("/loaders/delta/info.json", {FaultResponse::reply(200, {"D"})});
  auto infos_run = ended_within([quick] {
    return fetch_info_files(*quick, {"alpha", "beta", "gamma", "delta"});
  });
  ASSERT_TRUE(infos_run) << "fetch_info_files did not end: the stall limit does not hold";
  auto& infos = *infos_run;
  ASSERT_TRUE(infos) << infos.error();
  ASSERT_EQ(infos->size(), 4u);
  EXPECT_EQ((*infos)[0].bytes, "A");
  EXPECT_FALSE((*infos)[1].bytes);
  EXPECT_FALSE((*infos)[2].bytes);
  EXPECT_EQ((*infos)[3].bytes, "D");
}

TEST_F(FaultListing, InfoFilesKeepTheGivenOrderWhateverFinishesFirst) {
  FaultResponse slow = FaultResponse::reply(200, {"A1", "A2"});
  // alpha's 150 ms between chunks makes it finish after the others, yet it must still come first.
  slow.chunk_delay_ms = 150;
  server.route("/loaders/alpha/info.json", {slow});
  server.route("/loaders/beta/info.json", {FaultResponse::reply(500, {"down"})});
  server.route("/loaders/gamma/info.json", {FaultResponse::reply(200, {"G"})});
  FaultResponse cut = FaultResponse::reply(200, {"partial"});
  cut.cut_after = 3;
  // A 500 (beta) and a body cut after 3 bytes (delta) both count as absent, not as a failed fetch.
  server.route("/loaders/delta/info.json", {cut});
  // alpha is asked for twice, and it is read and returned in both positions.
  auto fetched = fetch_info_files(*client, {"alpha", "beta", "gamma", "delta", "alpha"});
  ASSERT_TRUE(fetched) << fetched.error();
  const auto& infos = *fetched;
  ASSERT_EQ(infos.size(), 5u);
  const Names folders{"alpha", "beta", "gamma", "delta", "alpha"};
  const std::vector<std::optional<std::string>> bytes{"A1A2", std::nullopt, "G", std::nullopt,
                                                      "A1A2"};
  for (std::size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].folder, folders[i]);
    EXPECT_EQ(infos[i].bytes, bytes[i]) << folders[i];
  }
}

}  // namespace
}  // namespace kolvane::r2::test
