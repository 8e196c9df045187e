// kolvane-headless: the loader's real start-up with the headless shell on standard input and
// output. Test switches: --fake-bodies (the bodies of fake_bodies.hpp), --stall-list-products
// (with them), --no-monitor.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <utility>

#include "fake_bodies.hpp"
#include "main/app.hpp"

int main(int argc, char** argv) {
  using namespace kolvane;
  std::signal(SIGPIPE, SIG_IGN);
  bool fake = false;
  bool stall_list_products = false;
  shell::HeadlessOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--fake-bodies") {
      fake = true;
    } else if (arg == "--stall-list-products") {
      stall_list_products = true;
    } else if (arg == "--no-monitor") {
      options.monitor.reset();
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  main::AppParts parts;
  parts.bodies =
      fake ? testing::fake_command_bodies(stall_list_products) : main::real_command_bodies();
  parts.make_shell = [options](shell::ShellConfig config) {
    return shell::make_headless_shell(std::move(config), options);
  };
  return main::run_app(std::move(parts));
}
