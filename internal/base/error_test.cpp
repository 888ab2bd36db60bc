/*
 * Covers how wrapping builds the text and keeps the cause chain, what a plain error reports, and
 * how RETURN_IF_ERROR leaves or continues a function.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

TEST(Error, WrapPrintsPathAndKeepsCauseInspectable) {
  Error cause = Error::FromErrno(ENOENT);
  Error wrapped = Error::Wrap("open a/b", cause);
  Error twice = Error::Wrap("install", wrapped);
  EXPECT_EQ(cause.Text(), "No such file or directory");
  EXPECT_EQ(twice.Text(), "install: open a/b: No such file or directory");
  ASSERT_NE(twice.Cause(), nullptr);
  EXPECT_EQ(*twice.Cause(), wrapped);
  EXPECT_EQ(twice.Cause()->Cause()->Text(), "No such file or directory");
  // Neither wrapper has a code of its own, so this comes from the innermost error.
  EXPECT_EQ(twice.Code(), ENOENT);
  EXPECT_TRUE(twice.Is(ENOENT));
  EXPECT_FALSE(twice.Is(EACCES));
}

TEST(Error, PlainMessageHasNoCauseOrCode) {
  Error e("manifest checksum mismatch");
  EXPECT_EQ(e.Text(), "manifest checksum mismatch");
  EXPECT_EQ(e.Cause(), nullptr);
  EXPECT_EQ(e.Code(), 0);
  // Zero stands for no code, so Is refuses it even though Code returns 0 here.
  EXPECT_FALSE(e.Is(0));
}

// Two steps, counting in `reached` how many succeeded before it returns.
Result<int> TwoSteps(Status first, Result<int> second, int* reached) {
  RETURN_IF_ERROR(first);
  ++*reached;
  // The macro works on a copy of its argument, so `second` still holds its value for the return
  // below.
  RETURN_IF_ERROR(second);
  ++*reached;
  return *second * 2;
}

TEST(Error, ReturnIfErrorPassesTheFirstErrorOnUnchangedAndGoesOnAfterSuccess) {
  const Error wrapped = Error::Wrap("open a/b", Error::FromErrno(ENOENT));
  int reached = 0;
  auto first = TwoSteps(std::unexpected(wrapped), 1, &reached);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), wrapped);
  // Equality compares only the text, so the code is checked separately.
  EXPECT_EQ(first.error().Code(), ENOENT);
  EXPECT_EQ(reached, 0);

  reached = 0;
  auto second = TwoSteps({}, std::unexpected(Error("manifest checksum mismatch")), &reached);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "manifest checksum mismatch");
  // One step was counted, so the function left at the second check.
  EXPECT_EQ(reached, 1);

  reached = 0;
  EXPECT_EQ(TwoSteps({}, 21, &reached), 42);
  EXPECT_EQ(reached, 2);
}

}  // namespace
}  // namespace base
