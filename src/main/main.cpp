#include <cstdio>
#include <cstdlib>

#include "main/app.hpp"
#include "platform/platform.hpp"

int main() {
  using namespace kolvane;
  // Every folder's info read holds a connection; should the raise fail, fewer run at once.
  (void)platform::raise_open_file_limit();
  int status = host::run_app({shell::make_gtk_shell, host::real_command_bodies()});
  // Closing the window ends the process, tasks still running included.
  if (host::tasks_in_flight() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
