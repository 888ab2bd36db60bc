// The launcher built with trusted policy keys, run headless against a real nginx over HTTPS:
// every way a signed policy is refused ends the run with its message, status 1 and nothing
// installed; rotation to a second key installs; and the launcher built without keys reads the
// unsigned policy of the same tree exactly as before.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "cmd/launcher-publish/encode.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/fs/hash.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/policy_keys.h"
#include "tests/release_tree.h"

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;

// An expiry that lies far ahead, so an envelope carrying it is refused only for some other reason.
const std::string kFuture = "2999-01-01T00:00:00Z";
const std::vector<ReleaseFile> kRelease = {
    Generated("quarrowen-client", 300000, 1, true),
    Literal("thingdb.json", "{\"things\":[]}"),
};

// A status of -1 with the start error in `err` stands for a child that could not be started; it
// matches neither the 0 nor the 1 that the tests expect.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Every name under `dir`, relative, directories with a trailing "/".
std::set<std::string> Tree(const stdfs::path& dir) {
  std::set<std::string> out;
  for (auto& e : stdfs::recursive_directory_iterator(dir)) {
    std::string name = stdfs::relative(e.path(), dir).string();
    // is_directory follows links, so without the is_symlink test a link to a directory would be
    // listed as a directory of its own.
    out.insert(e.is_directory() && !e.is_symlink() ? name + "/" : name);
  }
  return out;
}

int Mode(const stdfs::path& p) {
  struct stat st {};
  // lstat reports a link's own mode and not its target's. A path that cannot be read gives -1,
  // which equals no real mode.
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// SetUp publishes 1.0.0 with its unsigned policy only, so a test of the signed launcher calls
// Serve before Launch unless it wants the envelope absent.
class SignedE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.Path();
    release_ = base_ / "www/release";
    Publish("1.0.0", kRelease);
    // The document root is the parent of the release tree, which is why the logged paths begin
    // with "/release/".
    auto server = Nginx::Start({(base_ / "www").string(), ""});
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  // Writes a release with its unsigned policy; an envelope is written separately.
  void Publish(const std::string& version, const std::vector<ReleaseFile>& files) {
    auto entries = WriteRelease(release_.string(), version, files);
    ASSERT_TRUE(entries) << entries.error().Text();
    // The entries are those of the latest Publish, and ExpectInstalled checks against them. A test
    // that publishes again and still expects the earlier files must put the earlier entries back.
    entries_ = *entries;
  }
  // The tree's policy.json, exactly as served.
  std::string PolicyBytes() { return ReadAll(release_ / "policy.json"); }
  // The envelope carries its own copy of the policy, so after a second Publish it must be made
  // anew from PolicyBytes to describe the new release.
  void Serve(const release::Envelope& e) {
    WriteFile(release_ / "policy.signed.json", publisher::Encode(e));
  }

  Outcome Launch(const std::string& binary, const stdfs::path& dir) {
    const std::string out = (base_ / "out.txt").string(), err = (base_ / "err.txt").string();
    std::vector<std::string> argv{binary,       "-headless",   "-dir",
                                  dir.string(), "-update-url", server_->URL() + "/release/"};
    auto child =
        Child::Start(argv, CleanEnvironment({"SSL_CERT_FILE=" + server_->CAFile()}), out, err);
    if (!child) return Outcome{-1, "", child.error().Text()};
    // The output files are read only after the child has ended, so the text is complete. Both
    // names are shared by every launch of a test, so runs must follow one another.
    int status = child->Wait();
    return Outcome{status, ReadAll(out), ReadAll(err)};
  }

  // Paths requested since the log held `from` lines.
  std::vector<std::string> Requested(std::size_t from) {
    std::vector<std::string> out;
    auto log = server_->Log();
    // `from` is the log's length taken just before a launch; with 3 lines before and 4 after, only
    // the line at index 3 is returned.
    for (std::size_t i = from; i < log.size(); ++i) out.push_back(log[i].path);
    return out;
  }

  // The failed run's one log line (date, time, message) and nothing else anywhere.
  void ExpectRefused(const Outcome& o, const std::string& message) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The date (10), a space, the time (8) and a space make 20 characters. A shorter text must
    // stop here, because substr(20) below would throw.
    ASSERT_GE(o.err.size(), 20u) << o.err;
    EXPECT_THAT(o.err.substr(0, 20), testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                                           "[0-9]{2}:[0-9]{2}:[0-9]{2} "));
    // Equality with the message and a single newline also rules out a second log line.
    EXPECT_EQ(o.err.substr(20), message + "\n");
  }

  void ExpectInstalled(const stdfs::path& dir, const std::string& version) {
    for (const auto& e : entries_) {
      SCOPED_TRACE(e.Path);
      // The bytes on disk are hashed again and compared with the manifest, so a file of the right
      // name but wrong content fails.
      EXPECT_EQ(fs::HashBytes(ReadAll(dir / e.Path.str())), e.SHA256);
    }
    EXPECT_EQ(ReadAll(dir / ".installed"), version + "\ndarwin-amd64\n");
  }

  // Members are destroyed in reverse order, so the server goes before the directory that it serves
  // from.
  TempDir tmp_;
  stdfs::path base_, release_;
  std::unique_ptr<Nginx> server_;
  std::vector<release::File> entries_;
};

// The cases share one tree and run in order, each replacing or removing the envelope that the one
// before left behind.
TEST_F(SignedE2ETest, EachRefusalEndsTheRunWithItsMessageAndInstallsNothing) {
  using enum TestKey;
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string want;
  };
  const Case cases[] = {
      {"policy changed after signing",
       [&] {
         auto e = SignedEnvelope(PolicyBytes(), 1, kFuture, {kFirst});
         // One space goes in before the last byte. The signature covers the exact bytes, so a
         // change without effect on the meaning must still be refused.
         e.Policy.insert(e.Policy.size() - 1,
                         " ");  // still a valid policy, no longer the signed one
         Serve(e);
       },
       "policy signature not trusted"},
      {"signature by another key",
       [&] {
         auto e = SignedEnvelope(PolicyBytes(), 1, kFuture, {kStranger});
         // The envelope now names a trusted key over a signature made by another, so finding the
         // key in the list is not enough: the signature itself has to verify.
         e.Signatures[0].Key = PublicKeyOf(kFirst);
         Serve(e);
       },
       "policy signature not trusted"},
      {"no envelope", [&] { stdfs::remove(release_ / "policy.signed.json"); },
       "signed update policy: HTTP 404"},
      {"expired",
       [&] { Serve(SignedEnvelope(PolicyBytes(), 1, "2001-01-01T00:00:00Z", {kFirst})); },
       "signed policy expired"},
      {"signed under a key not listed",
       [&] { Serve(SignedEnvelope(PolicyBytes(), 1, kFuture, {kStranger})); },
       "policy signature not trusted"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    // A new directory for each case keeps anything left by one refusal from influencing the next.
    const stdfs::path dir = base_ / ("game" + std::to_string(++n));
    const auto seen = server_->Log().size();
    Outcome run = Launch(SIGNED_LAUNCHER_BINARY, dir);
    ExpectRefused(run, c.want);
    // The run got as far as the lock file and no further: no kept serial, no download and no
    // installed file.
    EXPECT_EQ(Tree(dir), std::set<std::string>{".temberyl.lock"});
    // A single request shows that a refused envelope leads neither to the unsigned policy nor to a
    // manifest.
    EXPECT_EQ(Requested(seen), std::vector<std::string>{"/release/policy.signed.json"});
  }
}

TEST_F(SignedE2ETest, AnOlderSerialAfterANewerOneIsRefusedAndTheNewerStays) {
  using enum TestKey;
  const stdfs::path dir = base_ / "game";
  Serve(SignedEnvelope(PolicyBytes(), 5, kFuture, {kFirst}));
  Outcome first = Launch(SIGNED_LAUNCHER_BINARY, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  ExpectInstalled(dir, "1.0.0");
  EXPECT_EQ(ReadAll(dir / ".policy-serial"), testsupport::KeptSerialText(5, {kFirst}));
  const auto installed = Tree(dir);
  // Kept aside because the next Publish overwrites `entries_` with those of 0.9.0.
  const auto firstEntries = entries_;

  // An old signed policy, for another release, served again: refused before its manifest.
  Publish("0.9.0", {Generated("quarrowen-client", 300000, 9, true)});
  // The signature and expiry are good and only the serial, 4 after a kept 5, is at fault.
  Serve(SignedEnvelope(PolicyBytes(), 4, kFuture, {kFirst}));
  const auto seen = server_->Log().size();
  Outcome replayed = Launch(SIGNED_LAUNCHER_BINARY, dir);
  ExpectRefused(replayed, "signed policy rollback refused");
  EXPECT_EQ(Requested(seen), std::vector<std::string>{"/release/policy.signed.json"});
  // This compares names only; the content is checked by ExpectInstalled below, once the first
  // entries are back.
  EXPECT_EQ(Tree(dir), installed);
  entries_ = firstEntries;
  ExpectInstalled(dir, "1.0.0");
  EXPECT_EQ(ReadAll(dir / ".policy-serial"), testsupport::KeptSerialText(5, {kFirst}));
}

TEST_F(SignedE2ETest, RotationAcceptsAnEnvelopeSignedOnlyByTheSecondKey) {
  const stdfs::path dir = base_ / "game";
  Serve(SignedEnvelope(PolicyBytes(), 1, kFuture, {TestKey::kSecond}));
  for (int pass = 0; pass < 2; ++pass) {  // the second pass meets the serial it kept
    SCOPED_TRACE(pass);
    const auto seen = server_->Log().size();
    Outcome run = Launch(SIGNED_LAUNCHER_BINARY, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Ready\n");
    EXPECT_EQ(run.err, "");
    auto requested = Requested(seen);
    ASSERT_FALSE(requested.empty());
    EXPECT_EQ(requested[0], "/release/policy.signed.json");
    // The unsigned policy lies in the same tree, and a launcher with keys must not ask for it even
    // when all goes well.
    EXPECT_THAT(requested, testing::Not(testing::Contains("/release/policy.json")));
  }
  ExpectInstalled(dir, "1.0.0");
  EXPECT_EQ(ReadAll(dir / ".policy-serial"), testsupport::KeptSerialText(1, {TestKey::kSecond}));
  EXPECT_EQ(Mode(dir / ".policy-serial"), 0600);
}

TEST_F(SignedE2ETest, ALauncherBuiltWithAKeyListThatDoesNotReadRefusesToStart) {
  const stdfs::path dir = base_ / "game";
  Outcome run = Launch(BAD_KEYS_LAUNCHER_BINARY, dir);
  ExpectRefused(run, "policyKeys build setting: invalid policy key \"not-a-key\"");
  // Unlike a refused policy, a bad build setting ends the run before the directory is created, so
  // not even a lock file appears.
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_TRUE(server_->Log().empty());
}

// A beta tree signed with the live launchers' key, served where they look: refused by its
// channel, its serial not kept, so the live policy that follows at a lower serial installs.
TEST_F(SignedE2ETest, APolicySignedForAnotherChannelIsRefusedAndLeavesNoTrace) {
  using enum TestKey;
  const stdfs::path dir = base_ / "game";
  release::Envelope beta{9, kFuture, PolicyBytes(), {}};
  // The channel is set before signing because the signature covers it; naming it afterwards would
  // give an untrusted signature in place of the channel message.
  beta.Channel = "beta";
  ASSERT_TRUE(publisher::Sign(beta, SigningKeyOf(kFirst)));
  Serve(beta);
  Outcome refused = Launch(SIGNED_LAUNCHER_BINARY, dir);
  ExpectRefused(refused, "signed policy is for channel \"beta\", not \"live\"");
  EXPECT_EQ(Tree(dir), std::set<std::string>{".temberyl.lock"});

  // Serial 2 is below the refused 9, so this install would end as a rollback if the beta serial
  // had been kept.
  Serve(SignedEnvelope(PolicyBytes(), 2, kFuture, {kFirst}));
  Outcome run = Launch(SIGNED_LAUNCHER_BINARY, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectInstalled(dir, "1.0.0");
  EXPECT_EQ(ReadAll(dir / ".policy-serial"), testsupport::KeptSerialText(2, {kFirst}));
}

TEST_F(SignedE2ETest, ALauncherBuiltWithAChannelThatDoesNotReadRefusesToStart) {
  const stdfs::path dir = base_ / "game";
  Outcome run = Launch(BAD_CHANNEL_LAUNCHER_BINARY, dir);
  ExpectRefused(run, "policyChannel build setting: invalid channel name \"Beta Live\"");
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_TRUE(server_->Log().empty());
}

TEST_F(SignedE2ETest, ALauncherBuiltWithoutKeysReadsTheUnsignedPolicyAsBefore) {
  if (!std::string(LAUNCHER_POLICY_KEYS).empty()) {
    GTEST_SKIP() << "this build sets policyKeys";
  }
  // The tree carries an envelope that the launcher built without keys has no reason to read.
  Serve(SignedEnvelope(PolicyBytes(), 1, "2001-01-01T00:00:00Z", {TestKey::kStranger}));
  const stdfs::path dir = base_ / "game";
  Outcome run = Launch(LAUNCHER_BINARY, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Ready\n");
  EXPECT_EQ(run.err, "");
  ExpectInstalled(dir, "1.0.0");
  auto requested = Requested(0);
  ASSERT_FALSE(requested.empty());
  EXPECT_EQ(requested[0], "/release/policy.json");
  EXPECT_THAT(requested, testing::Not(testing::Contains("/release/policy.signed.json")));
  // The full listing also shows that no ".policy-serial" is written when the policy is unsigned.
  EXPECT_EQ(Tree(dir), (std::set<std::string>{".downloads/", ".installed", ".temberyl.lock",
                                              "quarrowen-client", "thingdb.json"}));
}

}  // namespace
}  // namespace testsupport
