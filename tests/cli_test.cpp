// The launcher's command line as a player or a script meets it: output, exit status, and
// nothing created in the installation directory unless a run really starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/files.h"
#include "tests/process.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::RunProcess;

constexpr const char* kLogLine = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

class Cli : public ::testing::Test {
 protected:
  testsupport::ProcessResult Launcher(std::vector<std::string> args,
                                      std::vector<std::string> env = {}) {
    args.insert(args.begin(), LAUNCHER_BINARY);
    // A private HOME keeps the default -dir away from the real configuration folder.
    auto base = testsupport::EnvironmentWithout({"HOME", "XDG_CONFIG_HOME"});
    base.push_back("HOME=" + home_.Path());
    base.insert(base.end(), env.begin(), env.end());
    return RunProcess(args, base, false);
  }
  bool HomeIsEmpty() { return stdfs::is_empty(home_.Path()); }
  testsupport::TempDir home_;
};

TEST_F(Cli, VersionPrintsOnlyTheVersionAndCreatesNothing) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-version", "-headless"}, {"--version=true", "-lang", "en"}}) {
    auto r = Launcher(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.3.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(HomeIsEmpty());
  }
}

// Runs that never open a window must not pay for mapping the window's libraries at start.
TEST_F(Cli, RunsWithoutAWindowNeverLoadTheWindowLibraries) {
  // Port 9 on loopback refuses at once: the check fails quickly after taking its whole path.
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-headless", "-check", "-update-url", "http://127.0.0.1:9"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = Launcher(args, {"LD_DEBUG=libs"});
    ASSERT_THAT(r.err, HasSubstr("libc.so.6")) << "the loader reported no libraries";
    for (const char* library : {"libSDL2", "libX11", "libXext"}) {
      EXPECT_THAT(r.err, Not(HasSubstr(library)));
    }
  }
}

TEST_F(Cli, WindowLibraryThatCannotLoadFailsLikeAWindowThatCannotOpen) {
  // A file of that name that is no library stands first on the loader's path.
  testsupport::TempDir libraries;
  { std::ofstream(libraries.Path() + "/libSDL2-2.0.so.0") << "not a library"; }
  auto r = Launcher({"-lang", "en"}, {"LD_LIBRARY_PATH=" + libraries.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, MatchesRegex(std::string(kLogLine) +
                                  "cannot open the window: libSDL2-2.0.so.0: [^\n]+\n"));
  EXPECT_TRUE(HomeIsEmpty());
}

TEST_F(Cli, VersionThatCannotBeWrittenFails) {
  // The shell puts standard output on a device that refuses every write.
  const std::string command = std::string("exec '") + LAUNCHER_BINARY + "' -version >/dev/full";
  auto env = testsupport::EnvironmentWithout({"HOME", "XDG_CONFIG_HOME"});
  env.push_back("HOME=" + home_.Path());
  auto r = RunProcess({"/bin/sh", "-c", command}, env, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, MatchesRegex(std::string(kLogLine) +
                                  "write standard output: No space left on device\n"));
  EXPECT_TRUE(HomeIsEmpty());
}

TEST_F(Cli, HelpAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"-h"}, 0, "Usage of "},
      {{"-help", "-nope"}, 0, "Usage of "},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-duration", "soon"}, 2, "invalid value \"soon\" for flag -duration: parse error"},
      {{"-headless=maybe"}, 2, "invalid boolean value \"maybe\" for -headless"},
      {{"-dir"}, 2, "flag needs an argument: -dir"},
  };
  for (const auto& c : cases) {
    auto r = Launcher(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.firstLine));
    EXPECT_THAT(r.err, HasSubstr("  -update-url string\n    \trelease service URL (default \""));
    EXPECT_TRUE(HomeIsEmpty());
  }
}

TEST_F(Cli, NoHomeFailsEvenForVersion) {
  auto args = std::vector<std::string>{LAUNCHER_BINARY, "-version"};
  auto r = RunProcess(args, testsupport::EnvironmentWithout({"HOME", "XDG_CONFIG_HOME"}), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, MatchesRegex(std::string(kLogLine) + "[^\n]*HOME[^\n]*\n"));
}

TEST_F(Cli, DefaultDirectoryIsInTheConfigurationFolder) {
  // Port 9 on loopback refuses at once, so the pass fails quickly after taking the lock.
  auto r = Launcher({"-headless", "-check", "-update-url", "http://127.0.0.1:9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(stdfs::exists(home_.Path() + "/.config/Temberyl/.temberyl.lock"));
  EXPECT_THAT(r.err, MatchesRegex(std::string(kLogLine) + "[^\n]+\n"));
}

TEST_F(Cli, HeadlessRunOnLockedDirectoryFailsWithLockMessage) {
  testsupport::TempDir dir;
  // flock(1) holds the directory's lock file while the launcher tries it.
  std::string lockFile = dir.Path() + "/.temberyl.lock";
  auto r = RunProcess({"/usr/bin/flock", "-n", lockFile, LAUNCHER_BINARY, "-headless", "-dir",
                       dir.Path(), "-update-url", "http://127.0.0.1:9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, MatchesRegex(std::string(kLogLine) +
                                  "another game, launcher or publisher is using this directory: "
                                  "[^\n]+\n"));
}

// The lock file is never a way out of the directory: a dangling link there to a path outside
// makes the run fail with the lock's message and creates nothing outside.
TEST_F(Cli, LinkAtTheLockFileCreatesNothingOutside) {
  testsupport::TempDir base;
  const std::string dir = base.Path() + "/game", outside = base.Path() + "/outside";
  stdfs::create_directories(dir);
  stdfs::create_symlink(outside, dir + "/.temberyl.lock");
  auto r = Launcher({"-headless", "-dir", dir, "-update-url", "http://127.0.0.1:9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, MatchesRegex(std::string(kLogLine) +
                                  "another game, launcher or publisher is using this directory: "
                                  "[^\n]+\n"));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(outside)));
}

}  // namespace
