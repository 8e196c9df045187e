#pragma once
// The records sent to the page as compact JSON, keys in declaration order.

#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/product_list.hpp"
#include "commands/version_list.hpp"

namespace kolvane {

std::string to_json(const std::vector<ProductEntry>& products);
std::string to_json(const std::vector<VersionEntry>& versions);
std::string to_json(const InstallProgress& progress);

}  // namespace kolvane
