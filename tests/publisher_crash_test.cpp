// The publisher killed at every rename and unlink of a publication, a change of the policy and a
// prune, signed and unsigned: whatever the kill leaves, -verify passes or names the two policies'
// disagreement, the commands that come next bring the tree level without losing what a launcher
// may already follow, and a launcher that checks signatures and one that does not both install
// the release the tree ends on. The kills come from strace; skipped where it cannot trace.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cmd/launcher-publish/signing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/base/io.h"
#include "internal/release/base64.h"
#include "internal/release/decode.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/policy_keys.h"
#include "tests/process.h"

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kCalls = "rename,renameat,renameat2,unlink,unlinkat";

bool CanTrace() {
  static const bool can =
      RunProcess({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status == 0;
  return can;
}

// The leak checker of a sanitizer build cannot run under a tracer.
std::vector<std::string> TracedEnvironment() {
  auto env = CleanEnvironment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

// The lines of `file`, a trace written with -f: "PID call(args) = result".
std::vector<std::string> Lines(const stdfs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// How many times each of kCalls was entered by a run of `argv`.
std::map<std::string, int> CountCalls(const stdfs::path& trace,
                                      const std::vector<std::string>& argv) {
  std::vector<std::string> traced = {
      "/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=" + std::string(kCalls)};
  traced.insert(traced.end(), argv.begin(), argv.end());
  auto run = RunProcess(traced, TracedEnvironment(), false);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::map<std::string, int> calls;
  for (const auto& line : Lines(trace)) {
    auto name = line.find_first_not_of(' ', line.find(' ')), paren = line.find('(', name);
    if (paren == std::string::npos || line.compare(name, 4, "<...") == 0) continue;
    ++calls[line.substr(name, paren - name)];
  }
  return calls;
}

// Runs `argv` killed as it enters the `nth` call named `call`.
ProcessResult RunKilled(const std::vector<std::string>& argv, const std::string& call, int nth) {
  std::vector<std::string> traced = {"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-e",
                                     "trace=" + call,
                                     "-e",
                                     "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)};
  traced.insert(traced.end(), argv.begin(), argv.end());
  return RunProcess(traced, TracedEnvironment(), false);
}

release::Policy DecodePolicy(const std::string& bytes) {
  release::Policy policy;
  base::MemoryReader in(bytes);
  EXPECT_TRUE(release::Decode(in, release::kPolicyLimit, policy).has_value());
  return policy;
}

std::string PublishedVersion(const release::Policy& policy) {
  return policy.Releases ? policy.Releases->at("darwin-amd64").Version : "";
}

struct Command {
  const char* name;
  std::vector<std::string> args;  // after the binary and "-to TREE"
  bool signs;                     // given the studio's key in a signed tree; a prune takes none
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class PublisherCrashTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
    base_ = tmp_.Path();
    tree_ = base_ / "www/release";
    pristine_ = base_ / "pristine";
    ASSERT_TRUE(SigningKeyOf(TestKey::kFirst).Save((base_ / "studio.pem").string()).has_value());
    WriteFile(base_ / "messages.txt", "servers restart at noon\n");
    for (const char* version : {"0.9", "1.0", "2.0"}) {
      const stdfs::path build = base_ / ("build-" + std::string(version));
      WriteFile(build / "quarrowen-client", "#!/bin/sh\n");
      stdfs::permissions(build / "quarrowen-client", stdfs::perms(0755));
      WriteFile(build / "data/world.pak", std::string("world-") + version);
    }
    // 0.9 then 1.0: the tree every sweep starts from, with 0.9's manifest and blob for a prune
    // to remove.
    for (const char* version : {"0.9", "1.0"}) {
      auto run = Publisher(
          {"-from", (base_ / ("build-" + std::string(version))).string(), "-version", version});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    stdfs::copy(tree_, pristine_, stdfs::copy_options::recursive);
    auto server = Nginx::Start({(base_ / "www").string(), ""});
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  bool Signed() const { return GetParam(); }

  std::vector<std::string> Argv(std::vector<std::string> args, bool signs = true) const {
    std::vector<std::string> argv = {LAUNCHER_PUBLISH_BINARY, "-quiet", "-to", tree_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (Signed() && signs) {
      argv.push_back("-sign-key");
      argv.push_back((base_ / "studio.pem").string());
    }
    return argv;
  }
  ProcessResult Publisher(std::vector<std::string> args, bool signs = true) {
    return RunProcess(Argv(std::move(args), signs), CleanEnvironment(), false);
  }
  ProcessResult Verify() {
    std::vector<std::string> argv = {LAUNCHER_PUBLISH_BINARY, "-verify", "-to", tree_.string()};
    if (Signed()) {
      argv.push_back("-trust");
      argv.push_back(release::EncodeBase64(PublicKeyOf(TestKey::kFirst)));
    }
    return RunProcess(argv, CleanEnvironment(), false);
  }

  void Restore() {
    stdfs::remove_all(tree_);
    stdfs::copy(pristine_, tree_, stdfs::copy_options::recursive);
  }

  // The version a launcher of each kind would take from the tree as it stands.
  std::string SignedVersion() {
    auto envelope = publisher::LoadEnvelope(tree_.string());
    EXPECT_TRUE(envelope && *envelope);
    return envelope && *envelope ? PublishedVersion(DecodePolicy((*envelope)->Policy)) : "";
  }
  std::string PlainVersion() {
    return PublishedVersion(DecodePolicy(ReadAll(tree_ / "policy.json")));
  }

  // Installs with each kind of launcher into a fresh directory and checks it got `version`.
  void ExpectLaunchersInstall(const std::string& version) {
    std::vector<std::pair<const char*, bool>> launchers;
    if (Signed()) launchers.emplace_back(SIGNED_LAUNCHER_BINARY, true);
    // A launcher built with keys of its own would ask for an envelope an unsigned tree lacks.
    if (std::string(LAUNCHER_POLICY_KEYS).empty()) launchers.emplace_back(LAUNCHER_BINARY, false);
    for (const auto& [binary, checks] : launchers) {
      SCOPED_TRACE(checks ? "signed launcher" : "unsigned launcher");
      const stdfs::path dir = base_ / "game";
      stdfs::remove_all(dir);
      auto run = RunProcess(
          {binary, "-headless", "-dir", dir.string(), "-update-url", server_->URL() + "/release/"},
          CleanEnvironment({"SSL_CERT_FILE=" + server_->CAFile()}), false);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadAll(dir / ".installed"), version + "\ndarwin-amd64\n");
      EXPECT_EQ(ReadAll(dir / "data/world.pak"), "world-" + version);
    }
  }

  TempDir tmp_;
  stdfs::path base_, tree_, pristine_;
  std::unique_ptr<Nginx> server_;
};

TEST_P(PublisherCrashTest, EveryKillLeavesATreeTheNextCommandsBringLevel) {
  const std::vector<Command> commands = {
      {"publish 2.0", {"-from", (base_ / "build-2.0").string(), "-version", "2.0"}, true},
      {"publish 2.0 and prune",
       {"-from", (base_ / "build-2.0").string(), "-version", "2.0", "-prune", "-grace", "0s"},
       true},
      {"withdraw 0.9", {"-withdraw", "0.9"}, true},
      {"prune", {"-prune", "-grace", "0s"}, false},
  };
  // What comes after a kill: the two commands that made a cut-short publication worse, a prune
  // by the tree's policy and a change of the policy alone.
  const std::vector<Command> next = {
      {"prune", {"-prune", "-grace", "0s"}, false},
      {"messages", {"-messages", (base_ / "messages.txt").string()}, true},
  };
  int points = 0;
  for (const auto& command : commands) {
    Restore();
    const auto argv = Argv(command.args, command.signs);
    const auto calls = CountCalls(base_ / "count.txt", argv);
    for (const auto& [call, count] : calls) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(command.name) + ", killed entering " + call + " #" +
                     std::to_string(nth));
        ++points;
        Restore();
        auto killed = RunKilled(argv, call, nth);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << "the kill did not come: " << killed.err;

        // -verify passes, or names the two policies' disagreement and nothing else.
        auto verified = Verify();
        if (verified.status != 0) {
          EXPECT_EQ(verified.status, 1) << verified.err;
          for (const auto& line : SplitLines(verified.out)) {
            if (line.starts_with("verified ")) continue;
            EXPECT_THAT(line, testing::HasSubstr("signs another policy than policy.json"));
          }
        }
        // What a launcher of each kind may already have taken from the cut tree.
        const std::string seen = Signed() ? SignedVersion() : PlainVersion();
        EXPECT_THAT(seen, testing::AnyOf("1.0", "2.0"));

        for (const auto& after : next) {
          auto run = Publisher(after.args, after.signs);
          ASSERT_EQ(run.status, 0) << after.name << ": " << run.err;
        }
        verified = Verify();
        EXPECT_EQ(verified.status, 0) << verified.out;
        if (Signed()) {
          EXPECT_EQ(SignedVersion(), seen);
        }
        EXPECT_EQ(PlainVersion(), seen);
        ExpectLaunchersInstall(seen);
      }
    }
  }
  // A publication renames at least its blob, its manifest and its policy.
  EXPECT_GE(points, 3);
}

INSTANTIATE_TEST_SUITE_P(SignedAndUnsigned, PublisherCrashTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Signed" : "Unsigned"; });

// After a prune's removals a power cut must not bring back a manifest whose blobs stayed gone:
// the manifests' folder is flushed before the first blob goes, the blobs' after the last.
TEST(PublisherDurability, APruneFlushesEachFolderAfterItsRemovals) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const stdfs::path base = tmp.Path(), tree = base / "tree";
  for (const char* version : {"1.0", "2.0"}) {
    const stdfs::path build = base / ("build-" + std::string(version));
    WriteFile(build / "quarrowen-client", "#!/bin/sh\n");
    stdfs::permissions(build / "quarrowen-client", stdfs::perms(0755));
    WriteFile(build / "data/world.pak", std::string("world-") + version);
    auto run = RunProcess({LAUNCHER_PUBLISH_BINARY, "-quiet", "-from", build.string(), "-to",
                           tree.string(), "-version", version},
                          CleanEnvironment(), false);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const stdfs::path trace = base / "trace.txt";
  auto run = RunProcess({"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace.string(), "-e",
                         "trace=unlink,unlinkat,fsync,fdatasync", LAUNCHER_PUBLISH_BINARY, "-quiet",
                         "-to", tree.string(), "-prune", "-grace", "0s"},
                        TracedEnvironment(), false);
  ASSERT_EQ(run.status, 0) << run.err;
  // Each removal and each flush in order: "m" or "b" for a removal under manifests/ or blobs/,
  // "M" or "B" for a flush of that folder.
  std::string order;
  for (const auto& line : Lines(trace)) {
    if (!line.ends_with("= 0")) continue;
    for (const auto& [folder, removed, flushed] : std::vector<std::tuple<std::string, char, char>>{
             {"manifests", 'm', 'M'}, {"blobs", 'b', 'B'}}) {
      const std::string dir = (tree / folder).string();
      if (line.find("unlink") != std::string::npos && line.find(dir + "/") != std::string::npos) {
        order += removed;
      } else if (line.find("sync(") != std::string::npos &&
                 line.find("<" + dir + ">)") != std::string::npos) {
        order += flushed;
      }
    }
  }
  EXPECT_THAT(order, testing::MatchesRegex("m+M+b+B+")) << "removals and flushes: " << order;
}

}  // namespace
}  // namespace testsupport
