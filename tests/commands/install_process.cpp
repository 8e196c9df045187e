// One install in a process of its own, as a second loader would run it. Arguments: the data
// folder, the product id and, optionally, the version file. The bucket settings come from
// KOLVANE_R2_* as in the loader. Prints the answer or the error text; exit status 0 on success.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/installer.hpp"

int main(int argc, char** argv) {
  using namespace kolvane;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER PRODUCT_ID [FILE]\n", argv[0]);
    return 2;
  }
  auto client = r2::make_http_client(r2::settings_from_environment());
  if (!client) {
    std::printf("%s\n", client.error().c_str());
    return 2;
  }
  const AppState state{*client};
  AppHandle app;
  app.local_data_dir = [data = std::filesystem::path(argv[1])] {
    return std::optional<std::filesystem::path>(data);
  };
  std::optional<std::string> file;
  if (argc == 4) file = argv[3];
  const auto result = install_and_launch(app, argv[2], file, state);
  std::printf("%s\n", result ? result->c_str() : result.error().c_str());
  return result ? 0 : 1;
}
