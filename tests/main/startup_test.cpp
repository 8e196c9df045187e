/*
 * Checks the start-up helpers of main/startup.hpp. run_on_large_stack runs a callable on a
 * separate thread whose stack is at least kContextStackBytes. When the thread cannot be created it
 * returns an error text instead. exit_fatal prints its text and exits with 101. make_app_handle
 * sends install progress as an "install-progress" event, with the payload made by the given
 * encoder.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "main/startup.hpp"

namespace kolvane::main {
namespace {

TEST(Startup, ContextThreadHasTheLargeStack) {
  std::size_t stack = 0;
  bool same_thread = true;
  pthread_t caller = pthread_self();
  auto ran = run_on_large_stack([&] {
    same_thread = pthread_equal(caller, pthread_self()) != 0;
    pthread_attr_t attr;
    // pthread_getattr_np is the GNU extension that reads the attributes of the running thread,
    // including its actual stack size.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran);
  EXPECT_FALSE(same_thread);
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(Startup, ThreadCreationFailureNamesTheStack) {
  // A stack size below the system's minimum cannot be set.
  auto ran = run_on_large_stack([] {}, 1);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("unable to create thread with 8MiB stack: ")) << ran.error();
  EXPECT_NE(ran.error().find("(os error "), std::string::npos) << ran.error();
}

TEST(Startup, FatalFailureExitsWith101AndItsText) {
  // EXPECT_EXIT runs the call in a child process; the pattern requires the standard error output
  // to be exactly the text plus a newline.
  EXPECT_EXIT(exit_fatal("failed to build http client: no"), testing::ExitedWithCode(101),
              "^failed to build http client: no\n$");
}

TEST(Startup, AppHandleSendsEncodedProgress) {
  std::vector<std::pair<std::string, std::string>> sent;
  // The data-directory lookup returns nothing, so local_data_dir() is empty. The encoder's string
  // becomes the event payload unchanged.
  AppHandle app = make_app_handle(
      [] { return std::nullopt; },
      [&](std::string_view event, std::string payload) { sent.emplace_back(event, payload); },
      [](const InstallProgress& progress) { return "{" + progress.product_id + "}"; });
  EXPECT_EQ(app.identifier, "com.kolvane.loader");
  EXPECT_FALSE(app.local_data_dir());
  app.emit_install_progress(InstallProgress{"p", "done", 1, 1, "", 0, 0});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "install-progress");
  EXPECT_EQ(sent[0].second, "{p}");
}

}  // namespace
}  // namespace kolvane::main
