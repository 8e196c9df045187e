#pragma once
// Shared by the r2 tests that talk to the test bucket or the fault server; they live in
// kolvane::r2::test, so these names need no qualification.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "r2/client.hpp"
#include "support/files.hpp"
#include "support/test_servers.hpp"

namespace kolvane::r2::test {

using kolvane::testing::BucketServer;
using kolvane::testing::FaultResponse;
using kolvane::testing::FaultServer;
using kolvane::testing::read_file;
using kolvane::testing::TempFolder;
using kolvane::testing::write_file;

// A stall limit short enough for a test to wait out (the real one is 30 s) and long enough for a
// loaded machine's test server, beside a connect limit that server meets with room to spare.
inline constexpr Limits kShortLimits{std::chrono::seconds(20), std::chrono::seconds(2)};
// Both limits short, for the tests of connecting itself.
inline constexpr Limits kShortConnectLimits{std::chrono::seconds(1), std::chrono::seconds(1)};

inline HttpClientPtr client_for(const Settings& settings, Limits limits = {}) {
  auto client = make_http_client(settings, limits);
  if (!client) ADD_FAILURE() << client.error();
  return client ? *client : nullptr;
}

}  // namespace kolvane::r2::test
