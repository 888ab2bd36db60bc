/*
 * Checks when and how often a ScopeExit runs its callable, using a string or a counter that the
 * callables change.
 */
#include "internal/base/scope_exit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace base {
namespace {

// Each guard appends its own mark, so the string records the order: the second runs before the
// first, giving 21, and x is missing.
TEST(ScopeExit, RunsOnceAtScopeEndInReverseOrderUnlessReleased) {
  std::string log;
  {
    ScopeExit first([&] { log += "1"; });
    ScopeExit second([&] { log += "2"; });
    ScopeExit dismissed([&] { log += "x"; });
    dismissed.Release();
    EXPECT_EQ(log, "") << "nothing runs before the scope ends";
  }
  EXPECT_EQ(log, "21");
}

TEST(ScopeExit, RunsOnEarlyReturn) {
  int runs = 0;
  auto body = [&](bool early) {
    ScopeExit count([&] { ++runs; });
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(body(true), 1);
  EXPECT_EQ(body(false), 2);
  EXPECT_EQ(runs, 2);
}

// One counter serves both blocks, so it must still be 1 at the end: the move carries the released
// state along.
TEST(ScopeExit, AMovedGuardRunsOnlyInItsNewOwner) {
  int runs = 0;
  {
    ScopeExit outer([&] { ++runs; });
    {
      ScopeExit inner(std::move(outer));
      EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1) << "the new owner ran it when its scope ended";
  }
  EXPECT_EQ(runs, 1) << "the moved-from guard runs nothing";

  {
    ScopeExit released([&] { ++runs; });
    released.Release();
    ScopeExit moved(std::move(released));
  }
  EXPECT_EQ(runs, 1) << "a released guard stays released when moved";
}

}  // namespace
}  // namespace base
