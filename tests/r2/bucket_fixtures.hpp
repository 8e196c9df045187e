#pragma once
// Shared by the r2 tests that talk to the test bucket or the fault server; they live in
// kolvane::r2::test, so these names need no qualification.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "r2/r2.hpp"
#include "support/test_servers.hpp"

namespace kolvane::r2::test {

using kolvane::testing::BucketServer;
using kolvane::testing::FaultResponse;
using kolvane::testing::FaultServer;

// Limits short enough for a test to wait out; the real ones are 30 s.
inline constexpr Limits kShortLimits{std::chrono::seconds(1), std::chrono::seconds(1)};

inline HttpClientPtr client_for(const Settings& settings, Limits limits = {}) {
  auto client = make_http_client(settings, limits);
  if (!client) ADD_FAILURE() << client.error();
  return client ? *client : nullptr;
}

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvane-r2-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline kolvane::testing::FaultResponse answer(int status, std::vector<std::string> chunks = {}) {
  kolvane::testing::FaultResponse response;
  response.status = status;
  response.chunks = std::move(chunks);
  return response;
}

}  // namespace kolvane::r2::test
