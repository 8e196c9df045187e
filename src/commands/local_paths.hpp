#pragma once
// Local product folders: <data folder>/com.kolvane.loader/products/<product id>, and bucket
// keys mapped below them with their '/' kept.

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"

namespace kolvane {

// Appends the piece as text: one '/' first unless the base is empty or already ends in '/'.
// The piece is never interpreted, so an absolute piece does not replace the base.
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view piece);

// False when the relative path has a ".." piece or a NUL byte: it could name a place
// outside the folder it is joined to.
bool stays_inside(std::string_view relative);

// True when the product id names a folder strictly below the products folder: no NUL byte, and
// every '/'-separated piece is neither empty, "." nor "..".
bool is_product_folder_name(std::string_view product_id);

// The product's local folder; "unknown path" when the data folder cannot be found.
// A product id that is no product folder name is refused.
Result<std::filesystem::path> product_dir(const AppHandle& app, std::string_view product_id);

// The text for a path that leaves its folder, naming it.
std::string outside_folder_text(std::string_view what);

}  // namespace kolvane
