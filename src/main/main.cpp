/*
 * Runs the loader with the GTK shell and the real command bodies.
 */
#include "main/app.hpp"

int main() {
  return kolvane::main::run_app(
      {kolvane::shell::make_gtk_shell, kolvane::main::real_command_bodies()});
}
