/*
 * Checks what a Digest keeps of exact, short, overlong and zero-holding texts, and that DigestOK
 * judges the kept text as it does the original.
 */
#include "internal/release/digest.h"

#include <string>

#include "gtest/gtest.h"
#include "internal/release/documents.h"

namespace release {
namespace {

TEST(DigestTest, KeepsEveryDigestAndNeverTurnsOtherTextIntoOne) {
  const std::string digest(64, 'a');
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {digest, digest},
      {std::string(64, 'Z'), std::string(64, 'Z')},  // the right length, not a digest: kept
      {"", ""},
      {"abc", "abc"},
      {std::string("ab\0cd", 5), "ab"},
      {digest + "b", std::string(63, 'a') + "\xff"},  // one too long: never a digest
      {std::string(1000, 'f'), std::string(63, 'f') + "\xff"},
  };
  for (const Case& c : cases) {
    Digest d(c.text);
    EXPECT_EQ(d.view(), c.kept) << c.text;
    EXPECT_EQ(DigestOK(d), DigestOK(c.text)) << c.text;
  }
  EXPECT_TRUE(Digest(digest) == digest);
  // Plain truncation to 64 characters would make these two equal; the 0xff byte in the last place
  // keeps them apart.
  EXPECT_FALSE(Digest(digest + "b") == digest);
  EXPECT_EQ("blobs/" + Digest(digest) + ".part", "blobs/" + digest + ".part");
}

}  // namespace
}  // namespace release
