/*
 * Tests the throttle that decides which progress calls reach its callback, driving it with a fake
 * clock, and the rule that maps a destination path to its .part path. Each throttle test records
 * every (done, total) pair the callback receives and compares the whole list at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "r2/client.hpp"

namespace kolvane::r2 {
namespace {

using Clock = ProgressThrottle::Clock;
using std::chrono::milliseconds;
using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Time moves only when a test changes `now`. It starts an hour past the clock's epoch, which
// leaves room for the 10 s before it that the throttle starts from and for the 5 s step back.
struct FakeClock {
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  // The lambda reads `now` through `this` on every call, so later changes are seen. The clock must
  // outlive the throttle.
  ProgressThrottle::Now reader() {
    return [this] { return now; };
  }
};

TEST(ProgressThrottle, FirstChunkTimedChunksAndTheLastOneReport) {
  FakeClock clock;
  Reports reports;
  ProgressThrottle throttle([&](auto done, auto total) { reports.emplace_back(done, total); },
                            clock.reader());
  // A start value 10 s in the past makes the very first chunk count as overdue.
  EXPECT_EQ(throttle.last_report(), clock.now - std::chrono::seconds(10));

  const auto start = clock.now;
  throttle.report(100, 300);  // first chunk: 10 s since the start value
  clock.now += milliseconds(79);
  throttle.report(200, 300);  // 79 ms: nothing
  clock.now += milliseconds(1);
  throttle.report(250, 300);  // 80 ms since the first report
  clock.now += milliseconds(10);
  throttle.report(300, 300);  // reaches the declared length
  EXPECT_EQ(reports, (Reports{{100, 300}, {250, 300}, {300, 300}}));
  // The final report is not a timed one.
  EXPECT_EQ(throttle.last_report(), start + milliseconds(80));
}

// Reports come at 0 ms (the first chunk) and at 40 ms (30 of 30). The 20 ms chunk is neither timed
// nor final, and the final report leaves last_report at the first.
TEST(ProgressThrottle, ThreeQuickChunksReportFirstAndLast) {
  FakeClock clock;
  Reports reports;
  ProgressThrottle throttle([&](auto done, auto total) { reports.emplace_back(done, total); },
                            clock.reader());
  const auto first = clock.now;
  for (std::uint64_t done : {10, 20, 30}) {
    throttle.report(done, 30);
    clock.now += milliseconds(20);
  }
  EXPECT_EQ(reports, (Reports{{10, 30}, {30, 30}}));
  EXPECT_EQ(throttle.last_report(), first);
}

// With a total of 0 no end can be reached, and every chunk is expected to pass even though the
// clock never moves.
TEST(ProgressThrottle, UnknownLengthReportsEveryChunk) {
  FakeClock clock;
  Reports reports;
  ProgressThrottle throttle([&](auto done, auto total) { reports.emplace_back(done, total); },
                            clock.reader());
  for (std::uint64_t done : {5, 6, 7}) throttle.report(done, 0);
  EXPECT_EQ(reports, (Reports{{5, 0}, {6, 0}, {7, 0}}));
}

// After the clock steps back 5 s, the elapsed time counts as zero, which is under the 80 ms gap,
// so the second chunk is dropped.
TEST(ProgressThrottle, ClockGoingBackCountsAsNoTimePassed) {
  FakeClock clock;
  Reports reports;
  ProgressThrottle throttle([&](auto done, auto total) { reports.emplace_back(done, total); },
                            clock.reader());
  throttle.report(1, 100);
  clock.now -= std::chrono::seconds(5);
  throttle.report(2, 100);
  EXPECT_EQ(reports, (Reports{{1, 100}}));
}

TEST(ProgressThrottle, RealClockReportsTheFirstChunk) {
  Reports reports;
  ProgressThrottle throttle([&](auto done, auto total) { reports.emplace_back(done, total); });
  throttle.report(1, 100);
  EXPECT_EQ(reports, (Reports{{1, 100}}));
}

// The last extension is replaced by .part. A name with no extension, or with only a leading dot,
// gets .part appended, and dots in folder names are ignored: x.y.z becomes x.y.part.
TEST(PartPath, ExtensionBecomesPart) {
  struct Case {
    std::filesystem::path destination;
    std::filesystem::path part;
  };
  const Case cases[] = {
      {"/p/alpha/1.2.0.exe", "/p/alpha/1.2.0.part"},
      {"/p/1.0.exe", "/p/1.0.part"},
      {"app.tar.gz", "app.tar.part"},
      {"/p/name.", "/p/name.part"},
      {"/p/README", "/p/README.part"},
      {"/p/data", "/p/data.part"},
      {"/p/.config", "/p/.config.part"},
      {"/p/.env", "/p/.env.part"},
      {"/p/x.y.z", "/p/x.y.part"},
      {"/p/tool.exe", "/p/tool.part"},
      {"/p/tool.dll", "/p/tool.part"},
      {"/p/v1.0/README", "/p/v1.0/README.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(part_path_for(c.destination), c.part) << c.destination;
}

}  // namespace
}  // namespace kolvane::r2
