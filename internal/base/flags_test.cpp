/*
 * Checks option parsing through its visible results: the outcome, the values stored, the leftover
 * words and the exact diagnostics. Most tests run tables of argument lists through ParseArgs,
 * which registers one fixed set of options and captures what Parse prints in memory. Tests that
 * need other options or settings build their own FlagSet.
 */
#include "internal/base/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace base {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Parsed {
  // Differs from the registered default, so a row without arguments proves that registration
  // writes the target.
  std::string dir = "unset";
  std::string lang;
  bool check = false;
  bool insecure = true;
  std::chrono::nanoseconds duration{0};
  FlagSet::Outcome outcome;
  std::vector<std::string> rest;
  std::string diagnostics;
};

// The options point into p, so registration and parsing both finish before p is returned. Rest is
// copied out because flags ends with this call.
Parsed ParseArgs(std::vector<std::string> args) {
  Parsed p;
  FlagSet flags("launcher");
  flags.String("dir", &p.dir, "/home/x/Temberyl", "game installation directory");
  flags.String("lang", &p.lang, "es", "es, en, br");
  flags.Bool("check", &p.check, false, "read only");
  flags.Bool("allow-insecure", &p.insecure, true, "development");
  flags.Duration("duration", &p.duration, 0ns, "close after");
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  p.outcome = flags.Parse(args, out);
  // Closing the stream brings buf and size up to date, so it must come before they are read. The
  // buffer belongs to the caller and is freed once copied.
  std::fclose(out);
  p.diagnostics.assign(buf, size);
  std::free(buf);
  p.rest = flags.Rest();
  return p;
}

TEST(FlagSet, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string dir;
    bool check;
    bool insecure;
    std::chrono::nanoseconds duration;
  } cases[] = {
      {{}, "/home/x/Temberyl", false, true, 0ns},
      {{"-dir", "a"}, "a", false, true, 0ns},
      {{"--dir", "a"}, "a", false, true, 0ns},
      {{"-dir=a=b"}, "a=b", false, true, 0ns},
      {{"--dir="}, "", false, true, 0ns},
      {{"-dir", "-check"}, "-check", false, true, 0ns},  // a text option takes the next word
      {{"-check"}, "/home/x/Temberyl", true, true, 0ns},
      {{"-check=true", "-allow-insecure=false"}, "/home/x/Temberyl", true, false, 0ns},
      {{"-allow-insecure=0", "-check=T"}, "/home/x/Temberyl", true, false, 0ns},
      {{"-duration", "1m30s"}, "/home/x/Temberyl", false, true, 90s},
      {{"-duration=-2s"}, "/home/x/Temberyl", false, true, -2s},
      {{"-dir", "a", "-dir", "b"}, "b", false, true, 0ns},  // the last one wins
  };
  // The rows cover one and two dashes, both ways to attach a value, and defaults left alone. In
  // "-duration=-2s" the second dash is part of the value, giving minus two seconds.
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kOk);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.check, c.check);
    EXPECT_EQ(p.insecure, c.insecure);
    EXPECT_EQ(p.duration, c.duration);
    EXPECT_EQ(p.diagnostics, "");
  }
}

// A lone "-" stays among the leftover words, while "--" is dropped: {"--", "-check"} leaves just
// "-check", still unparsed, so check remains false.
TEST(FlagSet, StopsAtFirstNonOption) {
  struct Case {
    std::vector<std::string> args;
    bool check;
    std::vector<std::string> rest;
  } cases[] = {
      {{"extra", "-check"}, false, {"extra", "-check"}},
      {{"-", "-check"}, false, {"-", "-check"}},
      {{"--", "-check"}, false, {"-check"}},
      {{"-check", "--", "x"}, true, {"x"}},
      {{"-check", "false"}, true, {"false"}},  // a boolean never takes the next word
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kOk);
    EXPECT_EQ(p.check, c.check);
    EXPECT_EQ(p.rest, c.rest);
  }
}

// Each row fails at a different point: an unknown name, a missing value, a value its kind rejects,
// or a malformed start. "10" fails for want of a unit. "---check" fails because only two dashes
// are stripped, leaving "-check" as the name.
TEST(FlagSet, ErrorsPrintProblemThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-dir"}, "flag needs an argument: -dir"},
      {{"-duration", "1x"}, "invalid value \"1x\" for flag -duration: parse error"},
      {{"-duration", "10"}, "invalid value \"10\" for flag -duration: parse error"},
      {{"-check=maybe"}, "invalid boolean value \"maybe\" for -check: invalid syntax"},
      {{"---check"}, "bad flag syntax: ---check"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kError);
    // Matches just the start of the output; the full listing is compared in another test.
    EXPECT_THAT(p.diagnostics, StartsWith(c.problem + "\nUsage of launcher:\n"));
  }
}

TEST(FlagSet, HelpWritesUsageAlone) {
  for (const char* help : {"-h", "-help", "--help", "--h"}) {
    // The unknown "-nope" stands after the help option, so kHelp rather than kError shows that
    // parsing stops at once.
    Parsed p = ParseArgs({"-check", help, "-nope"});
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kHelp) << help;
    EXPECT_THAT(p.diagnostics, StartsWith("Usage of launcher:\n"));
  }
}

TEST(FlagSet, UsageIsAlphabeticalWithTypesAndNonZeroDefaults) {
  Parsed p = ParseArgs({"-h"});
  // ParseArgs registers dir first, yet allow-insecure leads here, which shows sorting by name. The
  // false and zero defaults of check and duration print no "(default ...)".
  EXPECT_EQ(p.diagnostics,
            "Usage of launcher:\n"
            "  -allow-insecure\n    \tdevelopment (default true)\n"
            "  -check\n    \tread only\n"
            "  -dir string\n    \tgame installation directory (default \"/home/x/Temberyl\")\n"
            "  -duration duration\n    \tclose after\n"
            "  -lang string\n    \tes, en, br (default \"es\")\n");
}

// A program with modes describes them before its options, and may answer a mistake with the
// problem and one pointer instead of the whole listing; -h still lists everything.
TEST(FlagSet, DescriptionAndPointerReplaceNothingButWhatTheyName) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostics;
  } cases[] = {
      {{"-h"}, "Usage of tool:\n  -a  does one thing\n\nOptions:\n  -check\n    \tread only\n"},
      {{"-nope"}, "flag provided but not defined: -nope\nsee tool -h\n"},
      {{"-check=maybe"},
       "invalid boolean value \"maybe\" for -check: invalid syntax\nsee tool -h\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    bool check = false;
    FlagSet flags("tool");
    flags.Bool("check", &check, false, "read only");
    flags.Describe("  -a  does one thing\n");
    // Given without a newline, since AfterProblem adds one; the expected text therefore ends with
    // exactly one.
    flags.PointAfterProblems("see tool -h");
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    flags.Parse(c.args, out);
    std::fclose(out);
    std::string diagnostics(buf, size);
    std::free(buf);
    EXPECT_EQ(diagnostics, c.diagnostics);
  }
}

TEST(FlagSet, IntegersAndRepeatableOptions) {
  std::int64_t keep = 0;
  // Starts with an entry so that the check below can tell whether registering a repeatable option
  // clears its target.
  std::vector<std::string> exclude{"stale"};
  FlagSet flags("publisher");
  flags.Int("keep", &keep, 0, "versions to keep");
  flags.Strings("exclude", &exclude, "paths to skip");
  EXPECT_TRUE(exclude.empty());
  // Mixes one and two dashes and puts another option between the two excludes: both values must
  // still arrive, in the order given.
  std::vector<std::string> args{"-exclude", "*.pdb", "-keep=50", "--exclude", "logs/**"};
  ASSERT_EQ(flags.Parse(args, stderr), FlagSet::Outcome::kOk);
  EXPECT_EQ(keep, 50);
  EXPECT_EQ(exclude, (std::vector<std::string>{"*.pdb", "logs/**"}));

  // Four ways to fail: no digits, a trailing letter, a fraction, and a number too large for 64
  // bits.
  for (const char* bad : {"-keep=", "-keep=5x", "-keep=1.5", "-keep=99999999999999999999"}) {
    std::vector<std::string> one{bad};
    // Takes the expected problem text and usage listing, which would otherwise clutter the test's
    // own error output.
    std::FILE* sink = std::tmpfile();
    EXPECT_EQ(flags.Parse(one, sink), FlagSet::Outcome::kError) << bad;
    std::fclose(sink);
  }
  EXPECT_THAT(flags.Usage(), HasSubstr("  -exclude string (repeatable)\n"));
  EXPECT_THAT(flags.Usage(), HasSubstr("  -keep int\n"));
}

TEST(ParseBool, Spellings) {
  // Comparing the result with a bool also proves success, because a result holding an error equals
  // no value. The false spellings below depend on this: a rejected one would not pass as false.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false);
  // Matching is exact, so mixed case such as "tRUE", a leading space and numbers other than 0 and
  // 1 are errors.
  for (const char* bad : {"", "yes", "tRUE", " true", "2"}) EXPECT_FALSE(ParseBool(bad)) << bad;
}

}  // namespace
}  // namespace base
