#include "internal/release/path_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace release {
namespace {

// Texts kept across many blocks, a few too long for any block, outlive the store that kept them
// and read back exactly.
TEST(PathTextTest, KeptTextsOutliveTheirStore) {
  std::vector<std::string> want;
  for (int i = 0; i < 100'000; ++i) {
    want.push_back("visuals/" + std::to_string(i % 500) + "/item_" + std::to_string(i) + ".png");
    if (i % 20'000 == 7) {
      want.push_back(
          std::string(static_cast<std::size_t>(700'000 + i), static_cast<char>('a' + i % 26)));
    }
    if (i % 30'000 == 3) want.emplace_back();
  }
  // Blocks that grow from small ones, and blocks sized from the start for a long list.
  for (std::size_t expected : {std::size_t{0}, std::size_t{4} << 20}) {
    SCOPED_TRACE(expected);
    std::vector<PathText> kept;
    {
      PathTexts store;
      store.Expect(expected);
      for (const auto& text : want) kept.push_back(store.Keep(text));
    }
    ASSERT_EQ(kept.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(kept[i].view(), want[i]) << i;
    }
  }
}

TEST(PathTextTest, BehavesAsItsText) {
  std::string source = "visuals/a.png";
  PathText owned(source);
  source[0] = 'V';        // the copy is its own
  PathText copy = owned;  // NOLINT(performance-unnecessary-copy-initialization): under test
  EXPECT_EQ(copy, "visuals/a.png");
  EXPECT_EQ(copy, std::string("visuals/a.png"));
  EXPECT_NE(copy, "visuals/a.pn");
  EXPECT_LT(PathText("a/b"), PathText("a/c"));
  EXPECT_EQ("x/" + copy, "x/visuals/a.png");
  EXPECT_EQ(copy + "!", "visuals/a.png!");
  EXPECT_TRUE(PathText().empty());
  EXPECT_EQ(PathText(""), "");
  std::ostringstream out;
  out << copy;
  EXPECT_EQ(out.str(), "visuals/a.png");
}

}  // namespace
}  // namespace release
