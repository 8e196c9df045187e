#include <cstdio>
#include <cstdlib>

#include "main/app.hpp"

int main() {
  using namespace kolvane;
  int status = host::run_app({shell::make_gtk_shell, host::real_command_bodies()});
  // Closing the window ends the process, tasks still running included.
  if (host::tasks_in_flight() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
