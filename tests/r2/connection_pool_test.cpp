// The client's connections: one budget over every caller, connections kept after small refusals,
// TLS sessions resumed, and reads that wait for a descriptor rather than count as absent.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bucket_fixtures.hpp"
#include "r2/http_client.hpp"
#include "support/file_limit.hpp"

namespace kolvane::r2::test {
namespace {

using kolvane::testing::DescriptorHog;
using kolvane::testing::SoftFileLimit;

// Routes "/loaders/{folder}/info.json" of every folder to `response` with the folder's name as
// its body.
void route_info_files(FaultServer& server, const std::vector<std::string>& folders,
                      const FaultResponse& response) {
  for (const auto& folder : folders) {
    FaultResponse named = response;
    named.chunks = {folder};
    server.route("/loaders/" + folder + "/info.json", {named});
  }
}

std::vector<std::string> folder_names(const std::string& prefix, int count) {
  std::vector<std::string> folders;
  for (int i = 0; i < count; ++i) folders.push_back(prefix + std::to_string(i));
  return folders;
}

// A client whose pool runs (its thread and descriptors made) but keeps no connection.
HttpClientPtr client_without_connections(FaultServer& server) {
  server.route("/loaders/warm", {FaultResponse::reply(200, {"w"}).as_close_delimited()});
  auto client = client_for(server.settings());
  if (client && !get_object(*client, "warm")) ADD_FAILURE() << "the warm-up read failed";
  return client;
}

// fetch_info_files under a soft limit of 256 with all but `spare` of its descriptors taken.
Result<std::vector<FolderInfo>> fetch_with_spare_descriptors(const HttpClient& client,
                                                             std::vector<std::string> folders,
                                                             std::size_t spare) {
  SoftFileLimit limit(256);
  if (!limit.ok()) return fail("cannot lower the open-file limit");
  DescriptorHog hog(spare);
  return fetch_info_files(client, std::move(folders));
}

void expect_every_file(const Result<std::vector<FolderInfo>>& fetched,
                       const std::vector<std::string>& folders) {
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_EQ(fetched->size(), folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ((*fetched)[i].bytes, folders[i]) << folders[i];
  }
}

TEST(ConnectionPool, TheBudgetComesFromTheOpenFileLimit) {
  const std::pair<rlim_t, std::size_t> cases[] = {
      {0, 1},
      {100, 1},
      {kFileReserve + 2, 1},
      {kFileReserve + 4, 2},
      {256, 64},
      {1024, 448},
      {4096, 1024},
      {20000, 1024},
      {RLIM_INFINITY, kMaxConnections},
  };
  for (const auto& [soft, budget] : cases) EXPECT_EQ(connection_budget(soft), budget) << soft;
}

TEST(ConnectionPool, TwoCallersTogetherStayWithinOneBudget) {
  auto& server = FaultServer::shared();
  // Connections of earlier tests' clients are let go of within moments.
  for (int i = 0; i < 100 && server.open_connections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  server.reset();
  const int before = server.open_connections();
  const std::array<std::vector<std::string>, 2> folders{folder_names("a", 400),
                                                        folder_names("b", 400)};
  // Two chunks 5 ms apart keep every read busy for a while, so both callers want many at once.
  const auto slow = FaultResponse::reply(200).with_chunk_delay_ms(5);
  for (const auto& some : folders) route_info_files(server, some, slow);
  auto client = client_for(server.settings());
  ASSERT_TRUE(client);

  SoftFileLimit limit(256);
  ASSERT_TRUE(limit.ok());
  const std::size_t budget = connection_budget();
  std::array<std::optional<Result<std::vector<FolderInfo>>>, 2> fetched;
  {
    std::vector<std::jthread> callers;
    for (std::size_t t = 0; t < 2; ++t) {
      callers.emplace_back([&, t] { fetched[t] = fetch_info_files(*client, folders[t]); });
    }
  }
  for (std::size_t t = 0; t < 2; ++t) expect_every_file(*fetched[t], folders[t]);
  const int peak = server.peak_open_connections() - before;
  EXPECT_GT(peak, 1);  // the reads did run at once
  EXPECT_LE(peak, static_cast<int>(budget));
  EXPECT_LE(connection_stats(*client).sockets_open, budget);
}

TEST(ConnectionPool, ASmallAnnouncedRefusalKeepsItsConnection) {
  auto& server = FaultServer::shared();
  struct Case {
    const char* name;
    FaultResponse refusal;
    int connections;  // for three refused requests
  };
  const Case cases[] = {
      {"small, announced", FaultResponse::reply(404, {"<Error><Code>NoSuchKey</Code></Error>"}), 1},
      {"64 KiB, announced", FaultResponse::reply(404, {std::string(64 * 1024, 'e')}), 1},
      {"past 64 KiB", FaultResponse::reply(404, {std::string(64 * 1024 + 1, 'e')}), 3},
      {"unannounced", FaultResponse::reply(404, {"<Error/>"}).as_chunked(), 3},
  };
  for (const auto& c : cases) {
    server.reset();
    server.route("/loaders/alpha/info.json", {c.refusal});
    server.route("/loaders/alpha/1.0.exe", {c.refusal});
    auto client = client_for(server.settings());
    ASSERT_TRUE(client);
    const int before = server.connections();
    for (int i = 0; i < 2; ++i) {
      auto bytes = get_object(*client, "alpha/info.json");
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error(), "R2 get 'alpha/info.json' failed (404 Not Found)") << c.name;
    }
    TempFolder dir;
    auto downloaded = download_object(*client, "alpha/1.0.exe", dir.path() / "1.0.exe",
                                      ProgressThrottle([](auto, auto) {}));
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(), "R2 download 'alpha/1.0.exe' failed (404 Not Found)") << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
    EXPECT_EQ(server.connections() - before, c.connections) << c.name;
  }
}

TEST(ConnectionPool, NewConnectionsResumeTheFirstSession) {
  auto& server = FaultServer::shared();
  server.reset();
  const auto folders = folder_names("r", 20);
  route_info_files(server, folders, FaultResponse::reply(200).with_chunk_delay_ms(20));
  auto client = client_for(server.settings());
  ASSERT_TRUE(client);
  // Two reads on the first connection: its session tickets may follow the first answer.
  ASSERT_TRUE(get_object(*client, "r0/info.json"));
  ASSERT_TRUE(get_object(*client, "r1/info.json"));
  expect_every_file(fetch_info_files(*client, folders), folders);
  const auto stats = connection_stats(*client);
  // How many resume depends on how the tickets of the new connections race their handshakes.
  EXPECT_GT(stats.tls_handshakes, 1u);
  EXPECT_GT(stats.tls_resumed, 0u);
}

TEST(ConnectionPool, AReadThatFindsNoDescriptorWaitsForOne) {
  auto& server = FaultServer::shared();
  server.reset();
  // Fewer reads than make the pool start a second lane, which would take descriptors of its own.
  const auto folders = folder_names("d", static_cast<int>(ConnectionPool::kSpreadAt) - 4);
  route_info_files(server, folders, FaultResponse::reply(200).with_chunk_delay_ms(10));
  auto client = client_without_connections(server);
  ASSERT_TRUE(client);
  // Two sockets, for a budget of 64 connections.
  expect_every_file(fetch_with_spare_descriptors(*client, folders, 2), folders);
}

TEST(ConnectionPool, WithNoDescriptorLeftTheReadsFailRatherThanCountAsAbsent) {
  auto& server = FaultServer::shared();
  server.reset();
  server.route("/loaders/alpha/info.json", {FaultResponse::reply(200, {"A"})});
  auto client = client_without_connections(server);
  ASSERT_TRUE(client);
  const auto fetched = fetch_with_spare_descriptors(*client, {"alpha", "beta"}, 0);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "cannot open a connection: Too many open files (os error 24)");
  // With descriptors back, the same client reads again.
  auto again = fetch_info_files(*client, {"alpha"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].bytes, "A");
}

}  // namespace
}  // namespace kolvane::r2::test
