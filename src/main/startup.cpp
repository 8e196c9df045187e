/*
 * Start-up helpers: a fatal exit, running one function on a thread with a chosen stack size, and
 * building the AppHandle that commands use for folders and progress events.
 */
#include "main/startup.hpp"

#include "platform/platform.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace kolvane::main {

// Flushes the message before std::exit, so it is not lost when the process ends with status
// kFatalExitStatus.
void exit_fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

namespace {

// Takes ownership of the heap function handed over by pthread_create and deletes it once the work
// returns.
void* run_work(void* raw) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
  (*work)();
  return nullptr;
}

}  // namespace

Result<void> run_on_large_stack(std::function<void()> work, std::size_t stack_bytes) {
  const std::string failure = "unable to create thread with 8MiB stack: ";
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return fail(failure + platform::os_error_text(rc));
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attr_guard(&attr, pthread_attr_destroy);
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    return fail(failure + platform::os_error_text(rc));
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  // On failure, owned still holds the function and frees it on return.
  if (int rc = pthread_create(&thread, &attr, run_work, owned.get()); rc != 0) {
    return fail(failure + platform::os_error_text(rc));
  }
  // Released only after a successful create, because run_work now deletes it.
  owned.release();  // the thread owns it now
  pthread_setname_np(thread, "kolvane-context");
  // The caller waits, so whatever the work wrote, such as run_app's context, is complete and
  // visible once this returns.
  pthread_join(thread, nullptr);
  return {};
}

AppHandle make_app_handle(std::function<std::optional<std::filesystem::path>()> local_data_dir,
                          std::function<void(std::string_view event, std::string payload)> events,
                          std::function<std::string(const InstallProgress&)> encode) {
  AppHandle app;
  app.local_data_dir = std::move(local_data_dir);
  // Every progress report is encoded by `encode` and sent as the event "install-progress".
  app.emit_install_progress = [events = std::move(events),
                               encode = std::move(encode)](const InstallProgress& progress) {
    events("install-progress", encode(progress));
  };
  return app;
}

}  // namespace kolvane::main
