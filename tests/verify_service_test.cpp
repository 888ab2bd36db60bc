// launcher-publish -verify of a live service over HTTPS, as launchers see it, beside the same
// checks of the folder it serves; and what -verify can tell of signatures without -trust.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/publish_release.h"
#include "cmd/launcher-publish/signing.h"
#include "internal/fs/hash.h"
#include "internal/release/base64.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/policy_keys.h"
#include "tests/process.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadAll;
using testsupport::TestKey;

// Publishes one small release signed with the first test key and serves that same folder through
// nginx. A test that edits `tree_` therefore changes what the folder check and the HTTPS check
// both read, with no second copy to keep in step.
class VerifyService : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = work_.Path() + "/build";
    tree_ = work_.Path() + "/tree";
    // The publish request takes signing keys as file paths, so the key has to be on disk before
    // PublishRelease runs.
    const std::string key = work_.Path() + "/first.pem";
    ASSERT_TRUE(testsupport::SigningKeyOf(TestKey::kFirst).Save(key).has_value());
    testsupport::WriteFile(build_ + "/quarrowen-client", "#!/bin/sh\nexit 0\n");
    ::chmod((build_ + "/quarrowen-client").c_str(), 0755);
    // These nine bytes are what the blob cases build on: their hash gives the blob's name and
    // their count is the size in the expected "manifest lists 9".
    testsupport::WriteFile(build_ + "/data/level.pak", "level one");
    publisher::PublishRequest r;
    r.from = build_;
    r.to = tree_;
    r.version = "1.0";
    r.target = "darwin-amd64";
    r.signKeys = {key};
    publisher::LineCollector out;
    auto published = publisher::PublishRelease(r, out);
    ASSERT_TRUE(published.has_value()) << published.error().Text();
    auto server = testsupport::Nginx::Start({.docroot = tree_, .limitRate = ""});
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
  }
  // launcher-publish -verify of `to`, with each of `trust` as -trust.
  testsupport::ProcessResult Verify(const std::string& to, const std::vector<TestKey>& trust) {
    std::vector<std::string> argv{LAUNCHER_PUBLISH_BINARY, "-to", to, "-verify"};
    // An empty `trust` adds no -trust at all, which is how a case asks for a run without keys.
    for (TestKey key : trust) {
      argv.insert(argv.end(), {"-trust", release::EncodeBase64(testsupport::PublicKeyOf(key))});
    }
    // The server's certificate comes from the fixture's own CA, so the child process has to be
    // pointed at that CA file for its HTTPS requests to succeed.
    return testsupport::RunProcess(
        argv, testsupport::CleanEnvironment({"SSL_CERT_FILE=" + server_->CAFile()}), false);
  }
  // Overwrites only the signed envelope; policy.json beside it stays as published.
  void ReplaceEnvelope(const release::Envelope& envelope) {
    testsupport::WriteFile(tree_ + "/policy.signed.json", publisher::Encode(envelope));
  }
  // The result is nested: the outer level holds a load error, the inner one an absent envelope.
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
  // and an empty envelope is returned.
  release::Envelope Envelope() const {
    auto envelope = publisher::LoadEnvelope(tree_);
    EXPECT_TRUE(envelope.has_value() && envelope->has_value());
    return envelope && *envelope ? **envelope : release::Envelope{};
  }

  // Members are destroyed in reverse order, so the server object goes before the temporary
  // directory it serves from. Keep `work_` first.
  testsupport::TempDir work_;
  std::string build_, tree_;
  std::unique_ptr<testsupport::Nginx> server_;
};

// Each case damages the tree nginx serves, then checks it both as a folder and as the service,
// which must agree: the fault named, or none and the notes expected.
TEST_F(VerifyService, FindsWhatTheFolderCheckFindsOverHTTPS) {
  const std::string blob = "blobs/" + fs::HashBytes("level one");
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<TestKey> trust;
    std::string expected;  // a fault line's text; empty for a sound tree
    std::string note;      // a line that must show either way, when not empty
  };
  // The two damaged blobs take different paths: "level 0ne" is still nine bytes, so only its hash
  // gives it away, while "level" has five and is reported by size. The damage functions capture by
  // reference and run later, in the loop below.
  const std::vector<Case> cases = {
      {"sound, trusted", [] {}, {TestKey::kFirst}, "", ""},
      {"sound, no key given", [] {}, {}, "", "signatures not checked against a trusted key"},
      {"signed by another key", [] {}, {TestKey::kSecond}, "no signature by a trusted key", ""},
      {"a signature made for another serial, no key given",
       [&] {
         auto e = Envelope();
         auto other = testsupport::SignedEnvelope(e.Policy, e.Serial + 1, "", {TestKey::kFirst});
         // Policy and serial stay as published and only the signatures are swapped, so they cover
         // serial + 1 while the envelope states the old serial.
         e.Signatures = other.Signatures;
         ReplaceEnvelope(e);
       },
       {},
       "signature 1 does not verify under its key " +
           release::EncodeBase64(testsupport::PublicKeyOf(TestKey::kFirst)),
       ""},
      {"a blob damaged in place",
       [&] { testsupport::WriteFile(tree_ + "/" + blob, "level 0ne"); },
       {TestKey::kFirst},
       blob + ": content does not match its name",
       ""},
      {"a blob cut short",
       [&] { testsupport::WriteFile(tree_ + "/" + blob, "level"); },
       {TestKey::kFirst},
       blob + ": size 5, the manifest lists 9",
       ""},
      {"a blob gone",
       [&] { stdfs::remove(tree_ + "/" + blob); },
       {TestKey::kFirst},
       blob + ": missing",
       ""},
      {"the manifest gone",
       [&] { stdfs::remove_all(tree_ + "/manifests"); },
       {TestKey::kFirst},
       ": missing (the release of darwin-amd64)",
       ""},
      {"the envelope gone",
       [&] { stdfs::remove(tree_ + "/policy.signed.json"); },
       {TestKey::kFirst},
       "policy.signed.json: missing",
       ""},
  };
  // The pristine copy lies outside the served folder and is taken before any damage.
  const std::string sound = work_.Path() + "/sound";
  stdfs::copy(tree_, sound, stdfs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The removal has to come first: a plain recursive copy fails on files that already exist, and
    // leftovers of the previous case would remain.
    stdfs::remove_all(tree_);
    stdfs::copy(sound, tree_, stdfs::copy_options::recursive);
    c.damage();
    // The address is tried with and without a trailing slash, and both must give the folder's
    // result.
    for (const std::string& to : {tree_, server_->URL(), server_->URL() + "/"}) {
      SCOPED_TRACE(to);
      auto run = Verify(to, c.trust);
      if (c.expected.empty()) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("no faults"));
      } else {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.expected));
      }
      if (!c.note.empty()) {
        EXPECT_THAT(run.out, HasSubstr(c.note));
      }
      // Holds for faulty trees too: once a key is given, the note about unchecked signatures must
      // not appear.
      if (!c.trust.empty()) {
        EXPECT_THAT(run.out, Not(HasSubstr("signatures not checked")));
      }
    }
  }
}

// The policy documents are asked for as a launcher asks, past any cache; and the URL rules are
// the launcher's.
TEST_F(VerifyService, FetchesLikeALauncherAndKeepsItsURLRules) {
  auto run = Verify(server_->URL(), {TestKey::kFirst});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Both start false, so a document that is never requested fails the test as well. If one is
  // requested several times, its last logged request decides.
  bool policyFresh = false, envelopeFresh = false;
  for (const auto& access : server_->Log()) {
    if (access.path == "/policy.json") policyFresh = access.query.starts_with("fresh=");
    if (access.path == "/policy.signed.json") envelopeFresh = access.query.starts_with("fresh=");
  }
  EXPECT_TRUE(policyFresh);
  EXPECT_TRUE(envelopeFresh);

  // Plain HTTP is for this machine only.
  auto refused = Verify("http://example.net/temberyl", {});
  // Found faults also end with status 1, so the text on stderr is what shows that the URL itself
  // was refused.
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("over HTTPS"));
}

}  // namespace
