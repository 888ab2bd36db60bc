/*
 * Checks the exact lines that DiffLines writes for what DiffReleases finds, using small manifests
 * built in memory so that no release tree is needed. Each case sets a new manifest against none or
 * against a shared four-file 1.0.
 */
#include "cmd/launcher-publish/release_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/fs/hash.h"

namespace publisher {
namespace {

using ::testing::ElementsAreArray;

struct Listed {
  std::string path, content;
  bool executable = false;
};

// Digest and size both come from the content, so equal text means an unchanged file. The list
// keeps the order given, which lets cases pass paths unsorted and show that the output is sorted
// regardless.
release::Manifest Of(const std::string& version, const std::vector<Listed>& files) {
  release::Manifest m{"", 1, version, "linux-amd64", {}};
  for (const auto& f : files) {
    m.Files.push_back({f.path, fs::HashBytes(f.content),
                       static_cast<std::int64_t>(f.content.size()), f.executable});
  }
  return m;
}

TEST(ReleaseDiff, ListsAddedChangedAndRemovedFilesWithSizesAndTheTotal) {
  // The sizes are 10, 5, 3 and 4 bytes, 22 in all, the total expected again when the same files
  // are republished in another order.
  const auto previous = Of("1.0", {{"client", "#!/bin/sh\n", true},
                                   {"data/world.pak", "world"},
                                   {"data/old.pak", "old"},
                                   {"data/same.pak", "same"}});
  struct Case {
    std::string name;
    std::optional<release::Manifest> previous;
    release::Manifest next;
    // Worked out by hand from the contents. For 1.1, the new file's 9 B and the changed file's
    // full 13 B make 22 B new or changed, and 10 + 13 + 9 + 4 gives the 36 B total.
    std::vector<std::string> lines;
  } cases[] = {
      {"a target's first release lists every file as added",
       std::nullopt,
       Of("1.0", {{"b.pak", "bb"}, {"a.pak", "a"}}),
       {"added a.pak (1 B)", "added b.pak (2 B)",
        "first release of the target: 2 added, 0 changed, 0 removed (3 B new or changed, 0 B "
        "gone); the release is 3 B in 2 files"}},
      {"content changed, a file gone, one new, one untouched",
       previous,
       Of("1.1", {{"client", "#!/bin/sh\n", true},
                  {"data/world.pak", "world, larger"},
                  {"data/new.pak", "brand new"},
                  {"data/same.pak", "same"}}),
       {"added data/new.pak (9 B)", "changed data/world.pak (5 B -> 13 B)",
        "removed data/old.pak (3 B)",
        "against 1.0: 1 added, 1 changed, 1 removed (22 B new or changed, 3 B gone); the release "
        "is 36 B in 4 files"}},
      {"the executable bit alone is a change; a move is a removal and an addition",
       previous,
       Of("1.2", {{"client", "#!/bin/sh\n", false},
                  {"data/world.pak", "world"},
                  {"data/renamed.pak", "old"},
                  {"data/same.pak", "same"}}),
       {"added data/renamed.pak (3 B)", "changed client (10 B -> 10 B)",
        "removed data/old.pak (3 B)",
        "against 1.0: 1 added, 1 changed, 1 removed (13 B new or changed, 3 B gone); the release "
        "is 22 B in 4 files"}},
      {"republishing the same build changes nothing",
       previous,
       Of("1.3", {{"data/same.pak", "same"},
                  {"data/old.pak", "old"},
                  {"data/world.pak", "world"},
                  {"client", "#!/bin/sh\n", true}}),
       {"against 1.0: 0 added, 0 changed, 0 removed (0 B new or changed, 0 B gone); the release "
        "is 22 B in 4 files"}},
  };
  for (const auto& c : cases) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // The matcher wants the same number of lines in the same order, so a stray line for an
    // untouched file fails the case as well.
    EXPECT_THAT(DiffLines(DiffReleases(c.previous, c.next)), ElementsAreArray(c.lines));
  }
}

}  // namespace
}  // namespace publisher
