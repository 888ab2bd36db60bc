/*
 * Checks the text rules and lookups of the release documents, largely through tables of accepted
 * and refused inputs. Many refused inputs are near misses, one character or one letter's case away
 * from a valid text, so that a loosened rule shows up. The tests share only a well-formed digest,
 * which the digest cases alter.
 */
#include "internal/release/documents.h"

#include <gtest/gtest.h>

#include <string>

namespace release {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(DigestOK, Form) {
  std::string upper = kDigest;
  // Index 10 holds 'a', so the text remains 64 hex digits and only the letter case is wrong.
  upper[10] = 'A';
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {kDigest, true},
      {std::string(64, 'f'), true},
      {upper, false},
      {kDigest.substr(1), false},
      {kDigest + "0", false},
      {"", false},
      {kDigest.substr(1) + "g", false},
      {kDigest.substr(1) + " ", false},
      {kDigest.substr(1) + "\n", false},
  };
  // The cases made of substr(1) and one more character are 64 long again, so the character check
  // has to refuse them, not the length check.
  for (const auto& c : cases) EXPECT_EQ(DigestOK(c.text), c.want) << c.text;
}

TEST(ValidVersion, Pattern) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"7", true},
      {"1.2.3-beta_4", true},
      {"Z", true},
      {std::string(64, 'v'), true},
      {"1" + std::string(63, '.'), true},
      {"", false},
      {std::string(65, 'v'), false},
      {"-1", false},
      {".1", false},
      {"_1", false},
      {"1 2", false},
      {"1.0\n", false},
      {"1.0\r", false},
      {"1.0 ", false},
      {"versión", false},
      {"1+2", false},
      {std::string("1\0", 2), false},
  };
  // The last case gives its length, 2, because a plain literal would end at the zero byte and be
  // read as the valid "1".
  for (const auto& c : cases) EXPECT_EQ(ValidVersion(c.text), c.want) << '"' << c.text << '"';
}

TEST(ValidTarget, List) {
  for (std::string t :
       {"darwin-amd64", "darwin-arm64", "linux-386", "linux-amd64", "linux-arm", "linux-arm64",
        "windows-386", "windows-amd64", "windows-arm", "windows-arm64"}) {
    EXPECT_TRUE(ValidTarget(t)) << t;
  }
  for (std::string t : {"Darwin-amd64", "windows-arm ", "android-content", "", "darwin"}) {
    EXPECT_FALSE(ValidTarget(t)) << t;
  }
}

TEST(ClientName, PrefixIsExact) {
  EXPECT_EQ(ClientName("windows-arm"), "quarrowen-client.exe");
  EXPECT_EQ(ClientName("windows-amd64"), "quarrowen-client.exe");
  EXPECT_EQ(ClientName("linux-arm"), "quarrowen-client");
  EXPECT_EQ(ClientName("android-content"), "quarrowen-client");
  // Without the hyphen the prefix "windows-" is not met.
  EXPECT_EQ(ClientName("windows"), "quarrowen-client");
  EXPECT_EQ(ClientName("Windows-amd64"), "quarrowen-client");
}

TEST(BinaryVersion, ClientVersionWhenSet) {
  Release r;
  r.ClientVersion = "7";
  r.Version = "1.2";
  EXPECT_EQ(r.BinaryVersion(), "7");
  r.ClientVersion.clear();
  EXPECT_EQ(r.BinaryVersion(), "1.2");

  Manifest m;
  m.ClientVersion = "7";
  m.Version = "1.2";
  EXPECT_EQ(m.BinaryVersion(), "7");
  m.ClientVersion.clear();
  EXPECT_EQ(m.BinaryVersion(), "1.2");
}

TEST(Allows, ExactEntryOfTheTarget) {
  Policy p;
  EXPECT_FALSE(p.Allows("darwin-amd64", "1.0"));  // absent map
  p.Supported.emplace();
  EXPECT_FALSE(p.Allows("darwin-amd64", "1.0"));  // no entry
  (*p.Supported)["darwin-amd64"] = {};
  EXPECT_FALSE(p.Allows("darwin-amd64", "1.0"));  // empty list
  (*p.Supported)["darwin-amd64"] = {"1.0.0", "1.0 ", "v1.0"};
  (*p.Supported)["linux-amd64"] = {"1.0"};
  // "1.0" is listed only for linux-amd64; the entries "1.0.0", "1.0 " and "v1.0" under
  // darwin-amd64 must not count for it.
  EXPECT_FALSE(p.Allows("darwin-amd64", "1.0"));
  EXPECT_TRUE(p.Allows("linux-amd64", "1.0"));
  EXPECT_TRUE(p.Allows("darwin-amd64", "1.0.0"));
  EXPECT_FALSE(p.Allows("Darwin-amd64", "1.0.0"));
}

}  // namespace
}  // namespace release
