/*
 * Checks that Handle calls its release function exactly once per held pointer, whether through
 * reset, replacement, move or destruction, and never with null. release_thing counts its calls in
 * two globals, which the test zeroes first so that a rerun starts from nothing.
 */
#include <gtest/gtest.h>

#include <utility>

#include "common/handle.hpp"

namespace kolvane {
namespace {

struct Thing {};

// Every call of the release function, null ones counted apart.
int releases = 0;
int null_releases = 0;

void release_thing(Thing* thing) {
  if (thing == nullptr) {
    ++null_releases;
    return;
  }
  ++releases;
  delete thing;
}

using ThingHandle = Handle<Thing, release_thing>;

TEST(Handle, ReleasesEachHandleOnceAndNeverNull) {
  releases = null_releases = 0;
  {
    // Each block ends a scope so that the destructor's share of the releases is counted right
    // after it.
    ThingHandle held(new Thing);
    held.reset();
    EXPECT_EQ(releases, 1) << "reset() releases";
    held.reset();
    EXPECT_EQ(releases, 1) << "a second reset() has nothing to release";
  }
  EXPECT_EQ(releases, 1) << "nothing is left for the destructor after reset()";
  { ThingHandle held(new Thing); }
  EXPECT_EQ(releases, 2) << "the destructor releases";
  {
    ThingHandle held(new Thing);
    held.reset(new Thing);
    EXPECT_EQ(releases, 3) << "reset() to another handle releases the first";
    ThingHandle moved = std::move(held);
  }
  EXPECT_EQ(releases, 4) << "a moved handle is released once, by its last owner";
  {
    // A default handle, an explicit null one and reset on null must all skip the release call, and
    // so must ReleaseWith applied to null directly; null_releases stays 0 only if every one of
    // them does.
    ThingHandle none;
    ThingHandle null(nullptr);
    null.reset();
  }
  ReleaseWith<release_thing>{}(static_cast<Thing*>(nullptr));
  EXPECT_EQ(releases, 4);
  EXPECT_EQ(null_releases, 0) << "the release function never sees null";
}

}  // namespace
}  // namespace kolvane
