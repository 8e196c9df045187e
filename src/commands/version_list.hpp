#pragma once
// The command "get_versions": a product's version files, newest first, each marked when it is
// already on disk.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "common/result.hpp"

namespace kolvane {

struct VersionEntry {
  std::string file;
  std::string path;
  std::uint64_t size = 0;
  bool downloaded = false;
};

Result<std::vector<VersionEntry>> get_versions(const AppState& state, const AppHandle& app,
                                               std::string product_id);

}  // namespace kolvane
