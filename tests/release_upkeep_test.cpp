// A studio's release cycle end to end: three releases, a prune, an upload through rclone to a
// remote, and launchers installing the current release from the tree and from the remote.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "cmd/launcher-publish/prune.h"
#include "cmd/launcher-publish/publish_release.h"
#include "cmd/launcher-publish/verify.h"
#include "internal/fs/hash.h"
#include "internal/release/ed25519.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/policy_keys.h"
#include "tests/process.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::ReadAll;
using testsupport::RunProcess;

// Regular files under `dir` with their bytes; names beginning with a full stop (at any depth)
// left out.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[stdfs::relative(it->path(), dir).string()] = ReadAll(it->path());
  }
  return out;
}

void Age(const std::string& path, std::chrono::seconds age) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class ReleaseUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = work_.Path() + "/build";
    tree_ = work_.Path() + "/tree";
    Write("quarrowen-client", "#!/bin/sh\nexit 0\n", 0755);
    Write("data/shared.pak", std::string(200'000, 's'));
    Write("data/level.pak", "level one");
    Write("data/intro.pak", "intro, dropped after the first release");
    Publish("1.0");
    stdfs::remove(build_ + "/data/intro.pak");
    Write("data/level.pak", "level two");
    Publish("2.0");
    // The first two releases came out days before the third.
    for (const auto& e : stdfs::directory_iterator(tree_ + "/manifests"))
      Age(e.path(), std::chrono::hours(72));
    Write("data/level.pak", "level three");
    Write("data/new.pak", "new in three");
    Publish("3.0");
  }
  void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    testsupport::WriteFile(build_ + "/" + path, content);
    ::chmod((build_ + "/" + path).c_str(), mode);
  }
  void Publish(const std::string& version, bool prune = false, std::string key = "") {
    publisher::PublishRequest r;
    r.from = build_;
    r.to = tree_;
    r.version = version;
    r.target = "darwin-amd64";
    r.prune = prune;
    if (!key.empty()) r.signKeys = {key};
    publisher::LineCollector out;
    auto published = publisher::PublishRelease(r, out);
    ASSERT_TRUE(published.has_value()) << published.error().Text();
  }
  // A launcher installs from `docroot` served by nginx into a fresh directory, which must then
  // hold the third release exactly.
  void InstallFrom(const std::string& docroot, const std::string& launcher = LAUNCHER_BINARY,
                   std::string game = "") {
    auto server = testsupport::Nginx::Start({.docroot = docroot, .limitRate = ""});
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    if (game.empty()) game = work_.Path() + "/game-" + std::to_string(installs_++);
    auto env = testsupport::CleanEnvironment({"SSL_CERT_FILE=" + (*server)->CAFile()});
    auto run = RunProcess({launcher, "-headless", "-dir", game, "-update-url", (*server)->URL()},
                          env, false);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Ready\n");
    EXPECT_EQ(Files(game), Files(build_));
  }

  testsupport::TempDir work_;
  std::string build_, tree_;
  int installs_ = 0;
};

// A prune run after three releases removes exactly the blobs that only the first one used (the
// second was retired from the policy just now and is kept for launchers that read the previous
// policy), the tree verifies, and the current release still installs.
TEST_F(ReleaseUpkeep, PruneAfterThreeReleasesKeepsTheCurrentInstallable) {
  auto before = Files(tree_ + "/blobs");
  publisher::PublishRequest r;
  r.to = tree_;
  r.prune = true;
  publisher::LineCollector out;
  ASSERT_TRUE(publisher::PruneTree(r, out).has_value());
  auto after = Files(tree_ + "/blobs");
  std::set<std::string> removed;
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) removed.insert(bytes);
  }
  EXPECT_EQ(removed,
            (std::set<std::string>{"intro, dropped after the first release", "level one"}));

  publisher::LineCollector verified;
  auto faults = publisher::VerifyTree(tree_, {}, verified);
  ASSERT_TRUE(faults.has_value());
  EXPECT_EQ(*faults, 0u) << verified.Lines().front();
  InstallFrom(tree_);
}

// The upload leaves the remote equal to the tree byte for byte, dot files aside, removes what
// the tree no longer has, sends the policy after every blob and manifest, and a launcher
// installs from a server of the remote.
TEST_F(ReleaseUpkeep, UploadMirrorsTheTreeInOrderAndServesLaunchers) {
  const char* source = std::getenv("LAUNCHER_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string remoteDir = work_.Path() + "/remote";
  const std::string log = work_.Path() + "/rclone.log";
  testsupport::WriteFile(work_.Path() + "/rclone.conf", "");
  // A remote by name, as a studio would configure one, of the local kind.
  std::vector<std::string> env = testsupport::CleanEnvironment(
      {"RCLONE_CONFIG=" + work_.Path() + "/rclone.conf", "RCLONE_CONFIG_MIRROR_TYPE=local",
       "RCLONE_LOG_FILE=" + log, "RCLONE_VERBOSE=1",
       std::string("LAUNCHER_PUBLISH=") + LAUNCHER_PUBLISH_BINARY});
  const std::vector<std::string> upload{std::string(source) + "/scripts/upload-release", tree_,
                                        "mirror:" + remoteDir};

  // A first upload; then a stray blob and a dot file of the host's own appear on the remote,
  // and a fourth release is published with a prune, which drops the first release.
  auto first = RunProcess(upload, env, false);
  ASSERT_EQ(first.status, 0) << first.err;
  testsupport::WriteFile(remoteDir + "/blobs/" + fs::HashBytes("stray"), "stray");
  testsupport::WriteFile(remoteDir + "/.host-config", "the host's own");
  // The fourth release is signed: the envelope travels with the policy.
  auto key = publisher::SigningKey::Generate();
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->Save(work_.Path() + "/key.pem").has_value());
  Write("data/level.pak", "level four");
  Publish("4.0", true, work_.Path() + "/key.pem");
  stdfs::remove(log);

  auto second = RunProcess(upload, env, false);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Files(remoteDir), Files(tree_));
  EXPECT_TRUE(stdfs::exists(remoteDir + "/.host-config"));
  EXPECT_FALSE(stdfs::exists(remoteDir + "/" + std::string(".temberyl.lock")));

  // The policy goes up after everything it names, its envelope just before it; removals come
  // after the policy.
  EXPECT_TRUE(stdfs::exists(remoteDir + "/policy.signed.json"));
  std::string text = ReadAll(log);
  auto policy = text.find(" policy.json: Copied");
  ASSERT_NE(policy, std::string::npos) << text;
  auto envelope = text.find(" policy.signed.json: Copied");
  EXPECT_LT(envelope, policy) << text;
  // (rclone names what it copies relative to the folder being copied.)
  auto blob = text.find(fs::HashBytes("level four") + ": Copied");
  EXPECT_LT(blob, envelope) << text;
  EXPECT_LT(text.find(".json: Copied"), policy) << text;
  EXPECT_EQ(text.find("Copied", text.find('\n', policy)), std::string::npos) << text;
  auto deleted = text.find(": Deleted");
  EXPECT_NE(deleted, std::string::npos) << text;
  EXPECT_GT(deleted, policy) << text;
  EXPECT_EQ(text.find(": Deleted", 0), text.find(": Deleted", policy)) << text;

  InstallFrom(remoteDir);
}

// A tree the publisher signs is what a launcher built with policyKeys accepts: signed by the
// second of its two keys alone (a rotation under way), then by both with an expiry; a launcher
// without keys installs from the same tree as before.
TEST_F(ReleaseUpkeep, SignedTreeInstallsWithASignedLauncher) {
  std::vector<std::string> keys;
  for (auto [name, key] : {std::pair{"first.pem", testsupport::TestKey::kFirst},
                           std::pair{"second.pem", testsupport::TestKey::kSecond}}) {
    keys.push_back(work_.Path() + "/" + name);
    ASSERT_TRUE(testsupport::SigningKeyOf(key).Save(keys.back()).has_value());
  }
  Publish("3.0", false, keys[1]);
  const std::string game = work_.Path() + "/signed-game";
  InstallFrom(tree_, SIGNED_LAUNCHER_BINARY, game);
  EXPECT_EQ(ReadAll(game + "/.policy-serial"),
            testsupport::KeptSerialText(1, {testsupport::TestKey::kSecond}));

  Write("data/level.pak", "level four, signed twice");
  publisher::PublishRequest r;
  r.from = build_;
  r.to = tree_;
  r.version = "4.0";
  r.target = "darwin-amd64";
  r.signKeys = keys;
  r.expires = "24h";
  publisher::LineCollector out;
  ASSERT_TRUE(publisher::PublishRelease(r, out).has_value());
  InstallFrom(tree_, SIGNED_LAUNCHER_BINARY, game);
  EXPECT_EQ(ReadAll(game + "/.policy-serial"),
            testsupport::KeptSerialText(
                2, {testsupport::TestKey::kFirst, testsupport::TestKey::kSecond}));
  InstallFrom(tree_);
}

}  // namespace
