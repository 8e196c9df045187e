/*
 * Fake command bodies whose outcome is picked by the product id or url the test sends. A
 * process-wide set of released names, guarded by one mutex and condition variable, lets a body
 * given "stall:<name>" block its own thread until an open_url call with "release:<name>" adds that
 * name. Names are never removed, so a later stall on a released name returns at once. Each body
 * runs the shared stall, throw and fail handling first, then gives its own answer.
 */
#include "fake_bodies.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kolvane::testing {
namespace {

std::mutex g_mutex;
std::condition_variable g_released_changed;
std::set<std::string> g_released;

void wait_for_release(const std::string& name) {
  std::unique_lock lock(g_mutex);
  // The predicate is checked under the lock before sleeping, so a release that came before the
  // wait is still seen.
  g_released_changed.wait(lock, [&] { return g_released.contains(name); });
}

void release(std::string_view name) {
  {
    std::lock_guard lock(g_mutex);
    g_released.emplace(name);
  }
  // Notified after the lock is dropped; every waiter wakes and rechecks its own name, so releasing
  // "a" leaves a waiter on "list_products" asleep.
  g_released_changed.notify_all();
}

// Runs the shared behaviours; false when the id asks for none of them.
Result<void> common_behaviour(const std::string& product_id) {
  // Order matters: a stalled id only fails or throws after its release. "fail:" with nothing after
  // it fails with an empty text.
  if (product_id.starts_with("stall:")) wait_for_release(product_id.substr(6));
  if (product_id == "throw") throw std::runtime_error("fake body threw");
  if (product_id.starts_with("fail:")) return fail(product_id.substr(5));
  return {};
}

}  // namespace

main::CommandBodies fake_command_bodies(bool stall_list_products) {
  main::CommandBodies bodies;
  bodies.list_products = [stall_list_products](const AppState&) -> Result<std::string> {
    if (stall_list_products) wait_for_release("list_products");
    return std::string("[]");
  };
  bodies.get_versions = [](const AppState&, const AppHandle&,
                           std::string product_id) -> Result<std::string> {
    if (auto done = common_behaviour(product_id); !done) return fail(done.error());
    return nlohmann::json::array({product_id}).dump();
  };
  bodies.install_and_launch = [](const AppHandle& app, std::string product_id,
                                 std::optional<std::string> file,
                                 const AppState&) -> Result<std::string> {
    if (auto done = common_behaviour(product_id); !done) return fail(done.error());
    if (product_id.starts_with("events:")) {
      // "events:3" sends three events with index 0, 1 and 2, each with total_files 3 and
      // file_bytes_total 5ull << 30 = 5368709120, a size past 32 bits.
      auto count = static_cast<std::uint32_t>(std::stoul(product_id.substr(7)));
      for (std::uint32_t i = 0; i < count; ++i) {
        app.emit_install_progress(
            InstallProgress{product_id, "download", i, count, "dir\\\"q\".bin", i, 5ull << 30});
      }
    }
    return "installed " + product_id + " " + file.value_or("(none)");
  };
  bodies.open_product_folder = [](const AppHandle&, std::string product_id) -> Result<void> {
    return common_behaviour(product_id);
  };
  bodies.open_url = [](std::string url) -> Result<void> {
    // The release happens before the shared handling, and "release:a" matches none of the other
    // prefixes, so the releasing call answers at once.
    if (std::string_view(url).starts_with("release:")) release(std::string_view(url).substr(8));
    return common_behaviour(url);
  };
  return bodies;
}

}  // namespace kolvane::testing
