#pragma once
// A call on a thread of its own with a bounded wait for its result, so that a test that would
// hang on a fault (a limit that does not hold, a loop that does not end) fails at its deadline
// with a message instead. The bound only turns a hang into a failure; it measures nothing.

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kolvane::testing {

// Far beyond what the calls that tests bound need: their own limits are a second or two.
inline constexpr std::chrono::seconds kHangLimit{20};

// The call's result, or nothing when it had not ended after `limit`. The thread is then left to
// run, so `call` must own what it uses: capture values and shared pointers, never references.
template <class Call>
std::optional<std::invoke_result_t<Call>> ended_within(Call call,
                                                       std::chrono::seconds limit = kHangLimit) {
  std::packaged_task<std::invoke_result_t<Call>()> task(std::move(call));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace kolvane::testing
