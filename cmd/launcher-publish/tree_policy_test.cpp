#include "cmd/launcher-publish/tree_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cmd/launcher-publish/tree_test_support.h"
#include "cmd/launcher-publish/verify.h"
#include "internal/fs/hash.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// A signed tree left as a publication cut short between its two renames leaves it: the envelope
// publishes 2.0, policy.json still 1.0 (or, for the first signed publication, is not there).
class BehindTest : public ::testing::Test, public TreeFixture {
 protected:
  void SetUp() override {
    Write("data/world.pak", "world-one");
    key_ = SaveKey("studio.pem");
    stranger_ = SaveKey("stranger.pem");
    ASSERT_TRUE(Run(Signed(Request("1.0"), key_)).has_value());
    first_ = CurrentManifest();
    oldPolicy_ = testsupport::ReadAll(Tree() + "/policy.json");
    Write("data/world.pak", "world-two");
    ASSERT_TRUE(Run(Signed(Request("2.0"), key_)).has_value());
    second_ = CurrentManifest();
    stdfs::copy(Tree(), Tree() + ".published", stdfs::copy_options::recursive);
  }
  std::string SaveKey(const std::string& name) {
    auto key = SigningKey::Generate();
    EXPECT_TRUE(key.has_value());
    std::string path = Build() + "/../" + name;
    EXPECT_TRUE(key->Save(path).has_value());
    publicKeys_[path] = key->PublicKey();
    return path;
  }
  static PublishRequest Signed(PublishRequest r, const std::string& key) {
    r.signKeys = {key};
    return r;
  }
  // A change of the policy alone, or a prune, with everything else left empty.
  PublishRequest Upkeep() const {
    PublishRequest r = Request("");
    r.from.clear();
    r.grace = std::chrono::nanoseconds(0);
    return r;
  }
  base::Status Run(const PublishRequest& r) {
    out_ = LineCollector();
    if (!r.from.empty()) return PublishRelease(r, out_);
    if (r.prune && r.signKeys.empty()) return PruneTree(r, out_);
    return AmendPolicy(r, out_);
  }
  // The tree as the publication of 2.0 left it, then cut short before its policy.json.
  void Cut(bool withoutPolicy) {
    stdfs::remove_all(Tree());
    stdfs::copy(Tree() + ".published", Tree(), stdfs::copy_options::recursive);
    Write("data/world.pak", "world-two");
    if (withoutPolicy) {
      stdfs::remove(Tree() + "/policy.json");
    } else {
      testsupport::WriteFile(Tree() + "/policy.json", oldPolicy_);
    }
  }
  release::Envelope Envelope() const {
    auto envelope = LoadEnvelope(Tree());
    EXPECT_TRUE(envelope.has_value() && envelope->has_value());
    return envelope && *envelope ? **envelope : release::Envelope{};
  }
  std::size_t Faults() {
    LineCollector out;
    VerifyOptions options;
    options.trust = {publicKeys_[key_]};
    auto faults = VerifyTree(Tree(), options, out);
    EXPECT_TRUE(faults.has_value());
    return faults.value_or(99);
  }

  std::string key_, stranger_, first_, second_, oldPolicy_;
  std::map<std::string, std::string> publicKeys_;
  LineCollector out_;
};

struct AfterCut {
  const char* name;
  std::function<PublishRequest()> request;
  // Empty when the command must go through; texts the refusal holds otherwise.
  std::vector<std::string> refusal;
  std::string publishes;  // the version darwin-amd64 publishes afterwards
};

// Every command that writes the policy carries on from the signed policy, the one signed
// launchers already follow, and leaves the two level; a prune keeps what either names; a
// command that cannot vouch for the envelope changes nothing and says what would.
TEST_F(BehindTest, EveryCommandAfterACutCarriesOnFromTheSignedPolicyOrRefuses) {
  const std::vector<AfterCut> cases = {
      {"re-sign alone", [this] { return Signed(Upkeep(), key_); }, {}, "2.0"},
      {"new messages",
       [this] {
         auto r = Signed(Upkeep(), key_);
         r.messages = std::vector<std::string>{"maintenance at noon"};
         return r;
       },
       {},
       "2.0"},
      {"withdraw 1.0",
       [this] {
         auto r = Signed(Upkeep(), key_);
         r.withdraw = {"1.0"};
         return r;
       },
       {},
       "2.0"},
      {"publish 3.0",
       [this] {
         Write("data/world.pak", "world-three");
         return Signed(Request("3.0"), key_);
       },
       {},
       "3.0"},
      {"prune",
       [this] {
         auto r = Upkeep();
         r.prune = true;
         return r;
       },
       {},
       ""},
      {"signed by a stranger",
       [this] { return Signed(Upkeep(), stranger_); },
       {"no -sign-key key signed it"},
       ""},
      {"unsigned", [this] { return Upkeep(); }, {"sign with -sign-key"}, ""},
      // Listed with the request's other problems, not in their place.
      {"a stranger and a missing key",
       [this] {
         auto r = Signed(Upkeep(), stranger_);
         r.signKeys.push_back(Build() + "/../missing.pem");
         return r;
       },
       {"missing.pem", "no -sign-key key signed it"},
       ""},
  };
  for (bool withoutPolicy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withoutPolicy ? ", no policy.json" : ""));
      Cut(withoutPolicy);
      PublishRequest r = c.request();
      const std::string envelopeBefore = testsupport::ReadAll(Tree() + "/" + kEnvelopeName);
      auto done = Run(r);
      if (!c.refusal.empty()) {
        ASSERT_FALSE(done.has_value());
        for (const auto& text : c.refusal) EXPECT_THAT(done.error().Text(), HasSubstr(text));
        EXPECT_EQ(testsupport::ReadAll(Tree() + "/" + kEnvelopeName), envelopeBefore);
        EXPECT_EQ(stdfs::exists(Tree() + "/policy.json"), !withoutPolicy);
        continue;
      }
      ASSERT_TRUE(done.has_value()) << done.error().Text();
      if (c.publishes.empty()) {
        // Nothing either document names is gone, and the manifest both the cut left is kept.
        EXPECT_TRUE(stdfs::exists(Tree() + "/" + second_));
        EXPECT_TRUE(stdfs::exists(Tree() + "/blobs/" + fs::HashBytes("world-two")));
        if (!withoutPolicy) {
          EXPECT_TRUE(stdfs::exists(Tree() + "/" + first_));
          EXPECT_TRUE(stdfs::exists(Tree() + "/blobs/" + fs::HashBytes("world-one")));
          EXPECT_THAT(out_.Lines(), Contains(HasSubstr("kept what either names")));
        }
        continue;
      }
      EXPECT_THAT(out_.Lines(), Contains(HasSubstr("policy.json was behind")));
      EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), Envelope().Policy);
      EXPECT_EQ(Policy().Releases->at("darwin-amd64").Version, c.publishes);
      EXPECT_THAT(Policy().Supported->at("darwin-amd64"), Contains("2.0"));
      EXPECT_EQ(Faults(), 0u);
    }
  }
}

}  // namespace
}  // namespace publisher
