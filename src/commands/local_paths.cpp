/*
 * Builds local paths as plain text and checks names taken from the bucket before they are joined
 * below a folder. product_dir joins the data folder, the app identifier, "products" and the
 * product id. Before that, is_product_folder_name rules out ids that would land on or above the
 * products folder.
 */
#include "commands/local_paths.hpp"

namespace kolvane {

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view piece) {
  std::string text = base.native();
  // Base "/data" and piece "a/b" give "/data/a/b". Base "/data/" gives the same, without a doubled
  // slash.
  if (!text.empty() && text.back() != '/') text += '/';
  text += piece;
  return std::filesystem::path(std::move(text));
}

bool stays_inside(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  while (true) {
    const auto slash = relative.find('/');
    // Only a piece that is exactly ".." fails; "..a" passes. Empty and "." pieces pass because
    // they stay in place, and "x/../y" fails at its second piece.
    if (relative.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

bool is_product_folder_name(std::string_view product_id) {
  if (product_id.find('\0') != std::string_view::npos) return false;
  while (true) {
    const auto slash = product_id.find('/');
    const auto piece = product_id.substr(0, slash);
    // "game/v2" passes, while "game//v2", "game/" and "/game" fail on their empty piece.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    product_id.remove_prefix(slash + 1);
  }
}

std::string outside_folder_text(std::string_view what) {
  return "Refusing '" + std::string(what) + "': it leads outside the product folder";
}

Result<std::filesystem::path> product_dir(const AppHandle& app, std::string_view product_id) {
  std::optional<std::filesystem::path> data_dir;
  // A missing callback and a callback that returns nothing both end as "unknown path".
  if (app.local_data_dir) data_dir = app.local_data_dir();
  if (!data_dir) return fail("unknown path");
  // "." or "" would name the products folder itself, where other products' files live.
  if (!is_product_folder_name(product_id)) {
    return fail("Refusing product id '" + std::string(product_id) +
                "': it leads outside the products folder");
  }
  return join_path(join_path(join_path(*data_dir, app.identifier), "products"), product_id);
}

}  // namespace kolvane
