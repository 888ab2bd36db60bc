/*
 * Compares what Find returns with the committed files on disk, checks the font's leading bytes,
 * and confirms that paths outside the known set find nothing.
 */
#include "embebidos/embedded.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadSource(const std::string& relative) {
  const char* root = std::getenv("LAUNCHER_SOURCE_DIR");
  // Without LAUNCHER_SOURCE_DIR the path is taken relative to the working directory, so the test
  // must then run from the source root.
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The embedded bytes are exactly the committed files, not a prefix, a stale copy or a font
// found on the build machine.
TEST(Embedded, HoldsTheCommittedFilesByteForByte) {
  for (const char* name : {"wallpaper.png", "es.png", "en.png", "br.png", "flag-es.png",
                           "flag-en.png", "flag-br.png", "DejaVuSans.ttf"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("embebidos/") + name;
    auto found = embebidos::Find(path);
    ASSERT_TRUE(found.has_value());
    const std::vector<uint8_t> want = ReadSource(path);
    // A file that can't be opened reads as an empty vector, so this stops a wrong root from
    // showing up as a byte mismatch.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(std::vector<uint8_t>(found->begin(), found->end()), want);
  }
}

TEST(Embedded, HoldsATrueTypeFont) {
  auto font = embebidos::Find("embebidos/DejaVuSans.ttf");
  ASSERT_TRUE(font.has_value());
  ASSERT_GT(font->size(), 100000u);
  // sfnt version 1.0, the TrueType outline flavour.
  EXPECT_EQ((*font)[0], 0);
  EXPECT_EQ((*font)[1], 1);
  EXPECT_EQ((*font)[2], 0);
  EXPECT_EQ((*font)[3], 0);
}

TEST(Embedded, UnknownPathsAreNotFound) {
  // Lookup is by exact text: the directory prefix, the letter case and the absence of a leading
  // slash all count.
  for (const char* path : {"", "wallpaper.png", "embebidos/", "embebidos/wallpaper.PNG",
                           "embebidos/de.png", "/embebidos/es.png"}) {
    EXPECT_FALSE(embebidos::Find(path).has_value()) << path;
  }
}

}  // namespace
