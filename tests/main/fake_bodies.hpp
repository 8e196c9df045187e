#pragma once
// Command bodies whose behaviour the test chooses through the arguments it sends:
//   productId "stall:<name>"  waits until open_url gets "release:<name>"
//   productId "throw"         throws std::runtime_error("fake body threw")
//   productId "fail:<text>"   fails with <text>
//   productId "events:<n>"    install_and_launch sends n install-progress events first
// Otherwise get_versions answers ["<productId>"] and install_and_launch
// "installed <productId> <file or (none)>".

#include "main/dispatcher.hpp"

namespace kolvane::testing {

main::CommandBodies fake_command_bodies();

}  // namespace kolvane::testing
