/*
 * Checks GlobMatch against a table of patterns, paths and expected answers, with one loop running
 * every row.
 */
#include "cmd/launcher-publish/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace publisher {
namespace {

// The "*a*b" rows exercise the return to the last star: in "xaybab" the second star first takes
// "y" and "b" matches, but text remains, so the star grows to "yba" and the final "b" matches.
TEST(GlobMatch, StarWithinASegmentDoubleStarAcross) {
  struct Case {
    std::string pattern, path;
    bool want;
  } cases[] = {
      {"*.pdb", "client.pdb", true},
      {"*.pdb", "bin/client.pdb", false},  // "*" stays within one segment
      {"**/*.pdb", "client.pdb", true},    // "**" may stand for no segment
      {"**/*.pdb", "bin/x/client.pdb", true},
      {"**/*.pdb", "bin/client.pdbx", false},
      {"logs/**", "logs", true},
      {"logs/**", "logs/a/b.txt", true},
      {"logs/**", "logsx/a", false},
      {"logs/", "logs", true},
      {"a/**/z", "a/z", true},
      {"a/**/z", "a/b/c/z", true},
      {"a/**/z", "a/b/c/y", false},
      {"debug", "debug", true},
      {"debug", "Debug", false},  // case-sensitive
      {"debug", "x/debug", false},
      {"d*g*", "debugging", true},
      {"*a*b", "xaybab", true},
      {"*a*b", "xaybac", false},
      {"*", "", true},
      {"**", "any/depth/at/all", true},
      {"tmp/*", "tmp", false},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the later rows run after a failure, and the message names the failing pair.
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.want) << c.pattern << " ~ " << c.path;
  }
}

}  // namespace
}  // namespace publisher
