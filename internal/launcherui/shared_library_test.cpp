/*
 * Exercises SharedLibrary against the real dynamic loader: one test binds a C library function and
 * calls it, the other checks the error text for an absent library and an absent symbol.
 */
#include "internal/launcherui/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace launcherui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibraryTest, BoundCallsWork) {
  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().Text();
  decltype(&::strlen) length = nullptr;
  ASSERT_TRUE(libc->Bind("strlen", &length));
  EXPECT_EQ(length("window"), 6u);
}

// The window's error line must say which library or call is missing.
TEST(SharedLibraryTest, FailuresNameTheLibraryAndTheCall) {
  auto missing = SharedLibrary::Open("libno-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), StartsWith("libno-such-library.so.0: "));
  // This is glibc's own dlerror wording; Open's fallback, "cannot be opened", would not match it.
  EXPECT_THAT(missing.error().Text(), HasSubstr("cannot open shared object file"));

  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().Text();
  void (*call)() = nullptr;
  auto unbound = libc->Bind("no_such_call_anywhere", &call);
  ASSERT_FALSE(unbound);
  EXPECT_THAT(unbound.error().Text(), StartsWith("libc.so.6: "));
  EXPECT_THAT(unbound.error().Text(), HasSubstr("no_such_call_anywhere"));
  // Bind returns before writing to the pointer when the lookup fails, so the null set above
  // survives.
  EXPECT_EQ(call, nullptr);
}

}  // namespace
}  // namespace launcherui
