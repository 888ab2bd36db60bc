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
  EXPECT_EQ(twice.Code(), ENOENT);
  EXPECT_TRUE(twice.Is(ENOENT));
  EXPECT_FALSE(twice.Is(EACCES));
}

TEST(Error, PlainMessageHasNoCauseOrCode) {
  Error e("manifest checksum mismatch");
  EXPECT_EQ(e.Text(), "manifest checksum mismatch");
  EXPECT_EQ(e.Cause(), nullptr);
  EXPECT_EQ(e.Code(), 0);
  EXPECT_FALSE(e.Is(0));
}

}  // namespace
}  // namespace base
