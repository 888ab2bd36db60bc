#include "cmd/launcher-publish/cut_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/files.h"

namespace publisher {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::set<std::string, std::less<>> kBuild = {"data/world.pak", "data/two words.pak"};

// Offsets gather by path, sorted and once each; a Windows line end, empty lines, leading zeros
// and the largest offset are fine; a blank inside the path belongs to the path.
TEST(CutHints, ParsesLinesByPath) {
  Problems problems;
  auto hints = ParseCutHints(
      "900 data/world.pak\r\n\n0012 data/world.pak\n12 data/world.pak\n"
      "18446744073709551615 data/two words.pak",
      "hints.txt", kBuild, problems);
  EXPECT_TRUE(problems.Empty()) << problems.ToError().Text();
  EXPECT_THAT(hints.at("data/world.pak"), ElementsAre(12, 900));
  EXPECT_THAT(hints.at("data/two words.pak"), ElementsAre(18446744073709551615u));
}

// Each bad line is a problem of its own, named by the file and its line number.
TEST(CutHints, RefusesEachBadLineByNumber) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"12", "is not \"<offset> <path>\""},
      {"12 ", "is not \"<offset> <path>\""},
      {" 12 data/world.pak", "is not \"<offset> <path>\""},
      {"12\tdata/world.pak", "is not \"<offset> <path>\""},
      {"-1 data/world.pak", "is not \"<offset> <path>\""},
      {"+1 data/world.pak", "is not \"<offset> <path>\""},
      {"0x10 data/world.pak", "is not \"<offset> <path>\""},
      {"18446744073709551616 data/world.pak", "is not \"<offset> <path>\""},
      {"12  data/world.pak", "\" data/world.pak\" is not a file of the build"},
      {"12 data/World.pak", "\"data/World.pak\" is not a file of the build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Problems problems;
    auto hints = ParseCutHints(std::string("5 data/world.pak\n\n") + c.line + "\n7 data/world.pak",
                               "hints.txt", kBuild, problems);
    ASSERT_EQ(problems.Count(), 1u);
    EXPECT_THAT(problems.Listed()[0], HasSubstr("-cut-hints \"hints.txt\" line 3: "));
    EXPECT_THAT(problems.Listed()[0], HasSubstr(c.why));
    EXPECT_THAT(hints.at("data/world.pak"), ElementsAre(5, 7));
  }
}

TEST(CutHints, ReadsAFileAndNamesOneItCannot) {
  testsupport::TempDir tmp;
  const std::string file = tmp.Path() + "/hints.txt";
  testsupport::WriteFile(file, "65536 data/world.pak\n");
  Problems problems;
  EXPECT_THAT(ReadCutHints(file, kBuild, problems).at("data/world.pak"), ElementsAre(65536));
  EXPECT_TRUE(problems.Empty());
  EXPECT_THAT(ReadCutHints(tmp.Path() + "/none.txt", kBuild, problems), IsEmpty());
  ASSERT_EQ(problems.Count(), 1u);
  EXPECT_EQ(problems.Listed()[0],
            "-cut-hints \"" + tmp.Path() + "/none.txt\": No such file or directory");
}

// A blob's cuts are its first hinted path's, inside the blob only.
TEST(CutHints, CutsOfABlobStayInsideIt) {
  CutHints hints = {{"a", {0, 10, 99, 100, 250}}, {"b", {5}}};
  const std::vector<std::string_view> first = {"none", "a", "b"}, second = {"b", "a"},
                                      none = {"none"};
  EXPECT_THAT(CutsOf(hints, first, 100), ElementsAre(10, 99));
  EXPECT_THAT(CutsOf(hints, second, 100), ElementsAre(5));
  EXPECT_THAT(CutsOf(hints, none, 100), IsEmpty());
}

}  // namespace
}  // namespace publisher
