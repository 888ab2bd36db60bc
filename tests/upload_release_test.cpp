// scripts/upload-release against a remote that already serves launchers: what it refuses, what
// it sends, what it leaves in place, and what a dry run says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/publish_release.h"
#include "cmd/launcher-publish/signing.h"
#include "internal/fs/hash.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/policy_keys.h"
#include "tests/process.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadAll;

// Regular files under `dir` with their bytes, dot files left out; none when it does not exist.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[stdfs::relative(it->path(), dir).string()] = ReadAll(it->path());
  }
  return out;
}

std::string Blob(const std::string& content) { return "blobs/" + fs::HashBytes(content); }

class UploadRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = work_.Path() + "/build";
    tree_ = work_.Path() + "/tree";
    remote_ = work_.Path() + "/remote";
    key_ = work_.Path() + "/key.pem";
    ASSERT_TRUE(testsupport::SigningKeyOf(testsupport::TestKey::kFirst).Save(key_).has_value());
    testsupport::WriteFile(work_.Path() + "/rclone.conf", "");
    Write("quarrowen-client", "#!/bin/sh\nexit 0\n", 0755);
    Write("data/shared.pak", "shared by every release");
    Write("data/level.pak", "level one");
    Publish(tree_, "1.0");
  }
  void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    testsupport::WriteFile(build_ + "/" + path, content);
    ::chmod((build_ + "/" + path).c_str(), mode);
  }
  void Publish(const std::string& tree, const std::string& version, bool sign = false,
               std::int64_t chunkMinSize = publisher::kDefaultChunkMinSize) {
    publisher::PublishRequest r;
    r.from = build_;
    r.to = tree;
    r.version = version;
    r.target = "darwin-amd64";
    r.chunkMinSize = chunkMinSize;
    if (sign) r.signKeys = {key_};
    publisher::LineCollector out;
    auto published = publisher::PublishRelease(r, out);
    ASSERT_TRUE(published.has_value()) << published.error().Text();
  }
  // Signs the tree's current policy under the next serial.
  void Sign(const std::string& tree) {
    publisher::PublishRequest r;
    r.to = tree;
    r.target = "darwin-amd64";
    r.signKeys = {key_};
    publisher::LineCollector out;
    auto signed_ = publisher::AmendPolicy(r, out);
    ASSERT_TRUE(signed_.has_value()) << signed_.error().Text();
  }
  // Runs the upload of `tree` to the remote, a configured remote of the local kind.
  testsupport::ProcessResult Upload(const std::string& tree, std::vector<std::string> options = {},
                                    std::vector<std::string> env = {}) {
    const char* source = std::getenv("LAUNCHER_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    std::vector<std::string> argv{std::string(source ? source : "") + "/scripts/upload-release"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {tree, "mirror:" + remote_});
    env.insert(env.end(),
               {"RCLONE_CONFIG=" + work_.Path() + "/rclone.conf", "RCLONE_CONFIG_MIRROR_TYPE=local",
                std::string("LAUNCHER_PUBLISH=") + LAUNCHER_PUBLISH_BINARY});
    return testsupport::RunProcess(argv, testsupport::CleanEnvironment(env), false);
  }
  void UploadOk(const std::string& tree, std::vector<std::string> options = {}) {
    auto run = Upload(tree, std::move(options));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  // A copy of the tree as it is now, dot files left out.
  std::string CopyOfTree(const std::string& name) {
    std::string copy = work_.Path() + "/" + name;
    for (const auto& [path, bytes] : Files(tree_)) testsupport::WriteFile(copy + "/" + path, bytes);
    return copy;
  }
  std::int64_t RemoteSerial() {
    auto envelope = publisher::LoadEnvelope(remote_);
    EXPECT_TRUE(envelope.has_value() && envelope->has_value());
    return envelope && *envelope ? (**envelope).Serial : 0;
  }

  testsupport::TempDir work_;
  std::string build_, tree_, remote_, key_;
};

// A tree that fails -verify changes nothing on the remote: the publisher's two documents alone
// (which would otherwise have emptied the remote of everything they name), a damaged blob, an
// envelope left over another policy.
TEST_F(UploadRelease, RefusesATreeThatFailsVerify) {
  UploadOk(tree_);
  const auto served = Files(remote_);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"only the policy documents",
       [](const std::string& t) {
         stdfs::remove_all(t + "/blobs");
         stdfs::remove_all(t + "/manifests");
       }},
      {"a damaged blob of its size",
       [](const std::string& t) {
         testsupport::WriteFile(t + "/" + Blob("level one"), "level 0ne");
       }},
      {"an envelope over another policy",
       [](const std::string& t) {
         testsupport::WriteFile(t + "/policy.signed.json",
                                publisher::Encode(testsupport::SignedEnvelope(
                                    "{}", 3, "", {testsupport::TestKey::kFirst})));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = CopyOfTree(std::string("damaged-") + std::to_string(&c - cases));
    c.damage(copy);
    auto run = Upload(copy);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("fails launcher-publish -verify; nothing uploaded"));
    EXPECT_EQ(Files(remote_), served);
  }
}

// Signed launchers keep the highest serial they saw. An older copy of the tree, or one without an
// envelope, uploaded over a remote that serves a signed policy is refused and changes nothing;
// --force uploads it with a warning.
TEST_F(UploadRelease, NeverMovesSignedLaunchersBackwardsUnlessForced) {
  Sign(tree_);
  const std::string unsignedCopy = CopyOfTree("unsigned");
  stdfs::remove(unsignedCopy + "/policy.signed.json");
  const std::string older = CopyOfTree("older");
  Write("data/level.pak", "level two");
  Publish(tree_, "2.0", true);
  UploadOk(tree_);
  ASSERT_EQ(RemoteSerial(), 2);
  const auto served = Files(remote_);

  for (const std::string& copy : {older, unsignedCopy}) {
    SCOPED_TRACE(copy);
    auto run = Upload(copy);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("upload refused: "));
    EXPECT_EQ(Files(remote_), served);
  }
  auto forced = Upload(older, {"--force"});
  ASSERT_EQ(forced.status, 0) << forced.out << forced.err;
  EXPECT_THAT(forced.out,
              HasSubstr("warning: the tree's signed serial 1 is lower than the remote's 2"));
  EXPECT_EQ(RemoteSerial(), 1);
  EXPECT_EQ(ReadAll(remote_ + "/policy.json"), ReadAll(older + "/policy.json"));
}

// An unsigned tree forced over a signed remote leaves the remote's envelope, and signed launchers
// with it, where they were: nothing that envelope names is removed.
TEST_F(UploadRelease, AForcedUnsignedTreeKeepsWhatTheRemotesEnvelopeNames) {
  Sign(tree_);
  UploadOk(tree_);
  const std::string envelope = ReadAll(remote_ + "/policy.signed.json");
  // A second tree, never signed, with a release of its own.
  const std::string other = work_.Path() + "/other";
  Write("data/level.pak", "level of the other tree");
  Publish(other, "7.0");
  // The second time, only the envelope still names the first tree's release.
  UploadOk(other, {"--force"});
  UploadOk(other, {"--force"});
  EXPECT_EQ(ReadAll(remote_ + "/policy.json"), ReadAll(other + "/policy.json"));
  EXPECT_EQ(ReadAll(remote_ + "/policy.signed.json"), envelope);
  for (const auto& [path, bytes] : Files(tree_)) {
    if (path.starts_with("blobs/") || path.starts_with("manifests/")) {
      EXPECT_TRUE(stdfs::exists(remote_ + "/" + path)) << path;
    }
  }
}

// The remote's current policy still names what launchers may be fetching right now; another
// tree uploaded over it removes that only on the next upload, when no served policy names it.
TEST_F(UploadRelease, KeepsWhatTheRemotesCurrentPolicyNamesUntilTheNextUpload) {
  UploadOk(tree_);
  const auto first = Files(remote_);
  const std::string other = work_.Path() + "/other";
  Write("data/level.pak", "level of the other tree");
  Publish(other, "7.0");

  UploadOk(other);
  for (const auto& [path, bytes] : first) {
    if (path == "policy.json") continue;
    EXPECT_TRUE(stdfs::exists(remote_ + "/" + path)) << path;
  }
  UploadOk(other);
  EXPECT_EQ(Files(remote_), Files(other));
}

// Content is compared, not sizes: a remote blob damaged in place is sent again.
TEST_F(UploadRelease, RepairsARemoteFileOfTheSameSize) {
  UploadOk(tree_);
  testsupport::WriteFile(remote_ + "/" + Blob("level one"), "level 0ne");
  UploadOk(tree_);
  EXPECT_EQ(ReadAll(remote_ + "/" + Blob("level one")), "level one");
  EXPECT_EQ(Files(remote_), Files(tree_));
}

// Only what the tree's documents name goes up: a note left among the blobs, a blob no manifest
// lists and a file beside the policy stay behind.
TEST_F(UploadRelease, UploadsOnlyWhatTheTreesDocumentsName) {
  const auto documents = Files(tree_);
  testsupport::WriteFile(tree_ + "/blobs/notes.txt", "a note");
  testsupport::WriteFile(tree_ + "/" + Blob("litter"), "litter");
  testsupport::WriteFile(tree_ + "/readme.txt", "a studio's readme");
  UploadOk(tree_);
  EXPECT_EQ(Files(remote_), documents);
}

// Chunk indexes go up with their blobs, a damaged one stops the upload as -verify finds it, and
// on the remote an index stays while its blob is served and goes with it.
TEST_F(UploadRelease, ChunkIndexesTravelWithTheirBlobs) {
  Write("data/level.pak", "level two");
  Publish(tree_, "2.0", false, 1);  // every blob of the release large enough for an index
  const std::string levelTwo = Blob("level two") + ".chunks";
  ASSERT_TRUE(stdfs::exists(tree_ + "/" + levelTwo));
  UploadOk(tree_);
  EXPECT_EQ(Files(remote_), Files(tree_));
  EXPECT_EQ(ReadAll(remote_ + "/" + levelTwo), ReadAll(tree_ + "/" + levelTwo));

  const std::string damaged = CopyOfTree("damaged-index");
  std::string bytes = ReadAll(damaged + "/" + levelTwo);
  bytes.back() ^= 1;
  testsupport::WriteFile(damaged + "/" + levelTwo, bytes);
  const auto served = Files(remote_);
  auto refused = Upload(damaged);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.out, HasSubstr(levelTwo + ": "));
  EXPECT_EQ(Files(remote_), served);

  Write("data/level.pak", "level three");
  Publish(tree_, "3.0", false, 1);
  publisher::PublishRequest prune;
  prune.to = tree_;
  prune.grace = std::chrono::nanoseconds(0);
  publisher::LineCollector out;
  ASSERT_TRUE(publisher::PruneTree(prune, out).has_value());
  ASSERT_FALSE(stdfs::exists(tree_ + "/" + levelTwo));
  // The remote's policy still names the second release until this upload replaces it.
  UploadOk(tree_);
  EXPECT_TRUE(stdfs::exists(remote_ + "/" + levelTwo));
  UploadOk(tree_);
  EXPECT_FALSE(stdfs::exists(remote_ + "/" + levelTwo));
  EXPECT_EQ(Files(remote_), Files(tree_));
}

// A dry run, asked on the command line or through rclone's own setting, changes nothing, says it
// was one, and names what it would send and remove.
TEST_F(UploadRelease, DryRunSaysWhatItWouldDo) {
  UploadOk(tree_);
  testsupport::WriteFile(remote_ + "/" + Blob("stray"), "stray");
  Write("data/level.pak", "level two");
  Publish(tree_, "2.0");
  const auto served = Files(remote_);
  struct Case {
    const char* name;
    std::vector<std::string> options, env;
  };
  const Case cases[] = {
      {"--dry-run", {"--dry-run"}, {}},
      {"RCLONE_DRY_RUN", {}, {"RCLONE_DRY_RUN=true"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Upload(tree_, c.options, c.env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Files(remote_), served);
    EXPECT_THAT(run.out, HasSubstr("dry run: nothing uploaded"));
    EXPECT_THAT(run.out, Not(HasSubstr("uploaded " + tree_)));
    EXPECT_THAT(run.out, HasSubstr("would upload " + Blob("level two") + "\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("would upload " + Blob("level one"))));
    EXPECT_THAT(run.out, HasSubstr("would upload policy.json\n"));
    EXPECT_THAT(run.out, HasSubstr("would remove " + Blob("stray") + "\n"));
  }
}

}  // namespace
