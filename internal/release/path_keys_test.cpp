#include "internal/release/path_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace release {
namespace {

// Every prefix hash equals the hash of the prefix on its own, across the chunk boundaries (every
// seventh byte) and the fast eight-byte reads near the end of a text.
TEST(PathHash, PrefixesHashLikeTheTextsTheyAre) {
  const PathHash hash(7);
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(i % 3 == 2 ? '/' : 'a' + i % 26);
    PathHash::Prefixes prefixes(hash, text);
    for (std::size_t length = 0; length <= n; ++length) {
      ASSERT_EQ(prefixes.Of(length), hash.Of(text.substr(0, length)))
          << "text " << text << ", length " << length;
    }
  }
}

// Texts that a careless encoding would confuse: zero bytes where padding goes, a shorter text
// that is a prefix, the same bytes shifted across a chunk boundary.
TEST(PathHash, TellsApartTextsThatPaddingCouldConfuse) {
  const PathHash hash(11);
  const std::string texts[] = {
      "",
      std::string(1, '\0'),
      std::string(7, '\0'),
      std::string(8, '\0'),
      "abcdefg",
      std::string("abcdefg\0", 8),
      "abcdefgh",
      "abcdef",
      "xabcdefg",
      "a/b",
      "a/b/",
  };
  std::set<std::uint64_t> seen;
  for (const auto& t : texts) EXPECT_TRUE(seen.insert(hash.Of(t)).second) << t.size();
}

// Hashers draw their own keys; fixed seeds give fixed keys.
TEST(PathHash, KeysDependOnTheSeed) {
  EXPECT_EQ(PathHash(3).Of("data/world.pak"), PathHash(3).Of("data/world.pak"));
  EXPECT_NE(PathHash(3).Of("data/world.pak"), PathHash(4).Of("data/world.pak"));
  EXPECT_NE(PathHash().Of("data/world.pak"), PathHash().Of("data/world.pak"));
}

std::vector<File> Files(const std::vector<std::string>& paths) {
  std::vector<File> files;
  for (const auto& p : paths) files.push_back(File{p, "", 0, false});
  return files;
}

struct Verdict {
  std::size_t duplicate = SIZE_MAX;  // the first file whose key was already added
  bool conflict = false;
};

// Keys formed and walked in `threads` ranges; a folder and the key inside it often fall in
// different ones.
Verdict Check(const std::vector<std::string>& paths, int threads = 1) {
  auto files = Files(paths);
  PathKeys keys(files, PathHash(), threads);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!keys.Insert(i)) return Verdict{i, false};
  }
  return Verdict{SIZE_MAX, keys.HasFileDirectoryConflict()};
}

// What the rule says, the slow way: some key is another key's folder.
bool ConflictByPairs(const std::vector<std::string>& keys) {
  for (const auto& folder : keys) {
    for (const auto& key : keys) {
      if (key.size() > folder.size() && key[folder.size()] == '/' && key.starts_with(folder)) {
        return true;
      }
    }
  }
  return false;
}

TEST(PathKeys, Cases) {
  std::string chain;
  for (int i = 0; i < 250; ++i) chain += "a/";
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    bool conflict;
  } cases[] = {
      {"flat", {"a", "b", "c"}, false},
      {"file inside a file", {"data", "data/x"}, true},
      {"file before its folder's file", {"data/x", "data"}, true},
      {"deep ancestor", {"a/b/c/d/e", "a/b"}, true},
      {"ancestor in another case", {"Data/x", "DATA"}, true},
      {"common prefix, not a folder", {"data2/x", "dat", "data/world", "data.pak"}, false},
      // The second and third share the folder already walked for the first; the conflict lies
      // above it and is still seen.
      {"folder walked before", {"x/y/1", "x/y/2", "x/y/3", "x"}, true},
      {"sibling folders", {"x/y/1", "x/z/1", "x/y2"}, false},
      {"deep own folders", {"t1/" + chain + "f", "t2/" + chain + "f", "t3/" + chain + "f"}, false},
      {"deep chain hits a key", {"t1/" + chain + "f", "t1/" + chain.substr(0, 301)}, true},
      // Ancestors ending on and beside the seven-byte chunk boundaries.
      {"six", {"abcdef/g", "abcdef"}, true},
      {"seven", {"abcdefg/h", "abcdefg"}, true},
      {"eight", {"abcdefgh/i", "abcdefgh"}, true},
      {"fourteen", {"abcdefghijklmn/o", "abcdefghijklmn"}, true},
      {"seven, not a folder", {"abcdefg/h", "abcdefh"}, false},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      Verdict v = Check(c.paths, threads);
      EXPECT_EQ(v.duplicate, SIZE_MAX);
      EXPECT_EQ(v.conflict, c.conflict);
    }
  }
}

TEST(PathKeys, DuplicatesNameTheLaterEntry) {
  for (int threads : {1, 2}) {
    EXPECT_EQ(Check({"a", "b/c", "B/C", "a"}, threads).duplicate, 2u);
    EXPECT_EQ(Check({"ÑANDÚ", "x", "ñandú"}, threads).duplicate, 2u);
    EXPECT_EQ(Check({"a/b", "a/c", "a/bc"}, threads).duplicate, SIZE_MAX);
  }
}

// Random trees over a small alphabet, so that folders, files and near-misses share prefixes
// often, judged against the pairwise rule.
TEST(PathKeys, AgreesWithThePairwiseRuleOnRandomTrees) {
  std::mt19937 random(1);
  const std::string names[] = {"a", "b", "ab", "abcdefg", "abcdefgh", "x.y", "a b"};
  for (int round = 0; round < 2'000; ++round) {
    std::set<std::string> unique;
    std::size_t count = 1 + random() % 12;
    while (unique.size() < count) {
      std::string path = names[random() % std::size(names)];
      for (std::size_t depth = random() % 4; depth > 0; --depth) {
        path += "/" + names[random() % std::size(names)];
      }
      unique.insert(path);
    }
    std::vector<std::string> paths(unique.begin(), unique.end());
    std::shuffle(paths.begin(), paths.end(), random);
    SCOPED_TRACE(::testing::PrintToString(paths));
    const int threads = 1 + round % 4;
    Verdict v = Check(paths, threads);
    ASSERT_EQ(v.duplicate, SIZE_MAX) << threads;
    ASSERT_EQ(v.conflict, ConflictByPairs(paths)) << threads;
  }
}

}  // namespace
}  // namespace release
