/*
 * Opens a product's folder or an https link with the desktop opener. The folder is created first,
 * so the opener has a folder to show.
 */
#include "commands/opening.hpp"

#include "commands/launch.hpp"
#include "commands/local_paths.hpp"
#include "commands/ordering.hpp"
#include "platform/platform.hpp"

namespace kolvane {

Result<void> open_product_folder(const AppHandle& app, std::string product_id) {
  auto folder = product_dir(app, product_id);
  if (!folder) return fail(std::move(folder).error());
  if (auto made = platform::create_folders(*folder); !made) return made;
  return open_with_desktop(folder->string());
}

Result<void> open_url(std::string url) {
  if (!is_https_link(url)) return fail("Only https URLs are allowed");
  return open_with_desktop(url);
}

}  // namespace kolvane
