#pragma once
// The commands "open_product_folder" and "open_url": hand a folder or an https link to the
// desktop's opener.

#include <string>

#include "commands/app_state.hpp"
#include "common/result.hpp"

namespace kolvane {

// Creates the product's folder when missing, then opens it.
Result<void> open_product_folder(const AppHandle& app, std::string product_id);
// Refuses anything but an https link.
Result<void> open_url(std::string url);

}  // namespace kolvane
