#pragma once
// Command bodies whose behaviour the test chooses through the productId it sends (open_url: the
// url; list_products: `stall_list_products`, which holds it until "release:list_products"):
//   "stall:<name>"            waits until open_url gets "release:<name>"
//   "throw"                   throws std::runtime_error("fake body threw")
//   "fail:<text>"             fails with <text>
//   "events:<n>"              install_and_launch sends n install-progress events first
// Otherwise get_versions answers ["<productId>"] and install_and_launch
// "installed <productId> <file or (none)>".

#include "main/dispatcher.hpp"

namespace kolvane::testing {

main::CommandBodies fake_command_bodies(bool stall_list_products = false);

}  // namespace kolvane::testing
