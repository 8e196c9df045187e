// "list_products" over many folders and over silent information files: every folder's file is
// read, none of them can hold the command up.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/product_list.hpp"
#include "r2/client.hpp"
#include "r2/connection_pool.hpp"
#include "support/bounded_call.hpp"
#include "support/file_limit.hpp"
#include "support/test_servers.hpp"

namespace kolvane {
namespace {

using testing::BucketServer;
using testing::FaultResponse;
using testing::FaultServer;
using testing::SoftFileLimit;

// The test servers handshake in one Python process each: on a loaded machine hundreds of
// handshakes at once can outlast the loader's half-minute limits, which these tests are not about.
constexpr r2::Limits kPatientLimits{std::chrono::seconds(300), std::chrono::seconds(300)};

AppState state_for(const r2::Settings& settings, r2::Limits limits = {}) {
  auto client = r2::make_http_client(settings, limits);
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return AppState{client ? *client : nullptr};
}

TEST(ManyFolders, EveryInformationFileIsReadUnderALowFileLimit) {
  // Far more folders than a soft limit of 256 has descriptors; two listing pages.
  constexpr int kFolders = 1500;
  auto& bucket = BucketServer::shared();
  bucket.reset();
  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "f" + std::to_string(10000 + i);
    objects.emplace_back(folder + "/info.json", R"({"name":"Product )" + folder + R"("})");
    objects.emplace_back(folder + "/1.0.exe", "x");
  }
  bucket.put_many(objects);
  const AppState state = state_for(bucket.settings(), kPatientLimits);

  Result<std::vector<ProductEntry>> products = fail("not run");
  {
    SoftFileLimit limit(256);
    ASSERT_TRUE(limit.ok());
    products = list_products(state);
  }
  ASSERT_TRUE(products) << products.error();
  ASSERT_EQ(products->size(), static_cast<std::size_t>(kFolders));
  for (int i = 0; i < kFolders; ++i) {
    const auto& product = (*products)[static_cast<std::size_t>(i)];
    const std::string folder = "f" + std::to_string(10000 + i);
    EXPECT_EQ(product.id, folder);
    EXPECT_EQ(product.name, "Product " + folder);
  }
}

TEST(ManyFolders, BurstsOfListingsNameEveryProductAndKeepFewDescriptors) {
  // The fault server answers thousands of reads far sooner than the test bucket.
  constexpr int kFolders = 3000;
  auto& server = FaultServer::shared();
  server.reset();
  std::string listing = "<ListBucketResult>";
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "g" + std::to_string(10000 + i);
    listing += "<CommonPrefixes><Prefix>" + folder + "/</Prefix></CommonPrefixes>";
    server.route("/loaders/" + folder + "/info.json",
                 {FaultResponse::reply(200, {R"({"name":"Product )" + folder + R"("})"})});
  }
  server.route("/loaders/", {FaultResponse::reply(200, {listing + "</ListBucketResult>"})});
  const AppState state = state_for(server.settings(), kPatientLimits);
  SoftFileLimit limit(1024);
  ASSERT_TRUE(limit.ok());
  const std::size_t budget = r2::connection_budget();
  const std::size_t descriptors_before = testing::open_descriptors();

  for (const int callers : {4, 8}) {
    std::vector<std::optional<Result<std::vector<ProductEntry>>>> answers(callers);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] { answers[t] = list_products(state); });
      }
    }
    for (int t = 0; t < callers; ++t) {
      const auto& products = *answers[t];
      ASSERT_TRUE(products) << products.error();
      ASSERT_EQ(products->size(), static_cast<std::size_t>(kFolders));
      int named = 0;
      for (const auto& product : *products) named += product.name == "Product " + product.id;
      EXPECT_EQ(named, kFolders) << callers << " at once, answer " << t;
    }
    // Besides its connections, each lane of the pool keeps four descriptors of its own.
    EXPECT_LE(testing::open_descriptors(),
              descriptors_before + budget + 4 * r2::ConnectionPool::kMaxLanes)
        << callers;
    EXPECT_LE(r2::connection_stats(*state.client).sockets_open, budget) << callers;
  }
}

TEST(ManyFolders, ASilentInformationFileCountsAsAbsent) {
  auto& server = FaultServer::shared();
  server.reset();
  server.route("/loaders/", {FaultResponse::reply(
                                200, {"<ListBucketResult><CommonPrefixes><Prefix>alpha/</Prefix>"
                                      "</CommonPrefixes><CommonPrefixes><Prefix>beta/</Prefix>"
                                      "</CommonPrefixes><CommonPrefixes><Prefix>gamma/</Prefix>"
                                      "</CommonPrefixes></ListBucketResult>"})});
  server.route("/loaders/alpha/info.json",
               {FaultResponse::reply(200, {R"({"name":"Alpha"})"}).with_hold_before_head()});
  server.route("/loaders/beta/info.json", {FaultResponse::reply(200, {R"({"name":"Beta"})"})});
  server.route("/loaders/gamma/info.json",
               {FaultResponse::reply(200, {R"({"name":)", R"("Gamma"})"}).with_hold_after(1)});
  // A short stall limit, so the test waits seconds where the loader would wait half a minute; a
  // connect limit that a loaded machine's test server meets with room to spare.
  const AppState state =
      state_for(server.settings(), r2::Limits{std::chrono::seconds(20), std::chrono::seconds(2)});

  auto products = testing::ended_within([state] { return list_products(state); });
  ASSERT_TRUE(products) << "list_products did not end: a silent information file holds it up";
  ASSERT_TRUE(*products) << products->error();
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& product : **products) names.emplace_back(product.id, product.name);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"alpha", "alpha"}, {"beta", "Beta"}, {"gamma", "gamma"}}));
}

}  // namespace
}  // namespace kolvane
