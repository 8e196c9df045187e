#pragma once
// The command "install_and_launch": downloads the product's missing files into its folder,
// sending install-progress events, then starts the chosen version.

#include <optional>
#include <string>

#include "commands/app_state.hpp"
#include "common/result.hpp"

namespace kolvane {

// The started program's path, or the product folder when there is no program to start.
Result<std::string> install_and_launch(const AppHandle& app, std::string product_id,
                                       std::optional<std::string> file, const AppState& state);

}  // namespace kolvane
