#include "cmd/launcher-publish/signing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/tree_test_support.h"
#include "cmd/launcher-publish/verify.h"
#include "internal/release/decode.h"

namespace publisher {

using release::Envelope;

namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SigningTest : public ::testing::Test, public TreeFixture {
 protected:
  void SetUp() override {
    Write("data/world.pak", "world");
    keyA_ = SaveKey("a.pem");
    keyB_ = SaveKey("b.pem");
  }
  // A new key saved under the temporary folder; returns its path.
  std::string SaveKey(const std::string& name) {
    auto key = publisher::SigningKey::Generate();
    EXPECT_TRUE(key.has_value());
    std::string path = Build() + "/../" + name;
    EXPECT_TRUE(key->Save(path).has_value());
    publicKeys_[path] = key->PublicKey();
    return path;
  }
  base::Status PublishSigned(const std::string& version, std::vector<std::string> keys,
                             std::string expires = "") {
    PublishRequest r = Request(version);
    r.signKeys = std::move(keys);
    r.expires = std::move(expires);
    return PublishRelease(r, out_);
  }
  release::Envelope Envelope() const {
    auto envelope = LoadEnvelope(Tree());
    EXPECT_TRUE(envelope.has_value() && envelope->has_value());
    return envelope && *envelope ? **envelope : release::Envelope{};
  }
  std::size_t Faults(std::vector<std::string> trust, std::vector<std::string>* lines = nullptr) {
    LineCollector out;
    VerifyOptions options;
    options.trust = std::move(trust);
    auto faults = VerifyTree(Tree(), options, out);
    EXPECT_TRUE(faults.has_value());
    if (lines) *lines = out.Lines();
    return faults.value_or(99);
  }

  std::string keyA_, keyB_;
  std::map<std::string, std::string> publicKeys_;
  LineCollector out_;
};

// Each publication and each change of the policy alone signs the exact policy bytes with every
// key, one serial higher, envelope first.
TEST_F(SigningTest, EverySignedChangeRaisesTheSerialAndSignsThePolicyBytes) {
  ASSERT_TRUE(PublishSigned("1.0", {keyA_}).has_value());
  auto first = Envelope();
  EXPECT_EQ(first.Serial, 1);
  EXPECT_EQ(first.Expires, "");
  EXPECT_EQ(first.Policy, testsupport::ReadAll(Tree() + "/policy.json"));
  EXPECT_TRUE(release::Trusted(first, std::vector{publicKeys_[keyA_]}));
  EXPECT_FALSE(release::Trusted(first, std::vector{publicKeys_[keyB_]}));
  auto wrote = [](const std::vector<std::string>& lines, const std::string& what) {
    return std::ranges::find_if(lines,
                                [&](const auto& l) { return l.starts_with("wrote " + what); }) -
           lines.begin();
  };
  EXPECT_LT(wrote(out_.Lines(), "policy.signed.json (serial 1, 1 signature)"),
            wrote(out_.Lines(), "policy.json"));

  Write("data/world.pak", "world 2");
  ASSERT_TRUE(PublishSigned("1.1", {keyA_, keyB_}).has_value());
  auto second = Envelope();
  EXPECT_EQ(second.Serial, 2);
  EXPECT_EQ(second.Signatures.size(), 2u);
  EXPECT_TRUE(release::Trusted(second, std::vector{publicKeys_[keyB_]}));

  PublishRequest amend = Request("");
  amend.from.clear();
  amend.messages = std::vector<std::string>{"signed message"};
  amend.signKeys = {keyB_};
  amend.expires = "720h";
  ASSERT_TRUE(AmendPolicy(amend, out_).has_value());
  auto third = Envelope();
  EXPECT_EQ(third.Serial, 3);
  EXPECT_EQ(third.Policy, testsupport::ReadAll(Tree() + "/policy.json"));
  EXPECT_THAT(third.Policy, HasSubstr("signed message"));
  auto expiry = release::ExpiryTime(third.Expires);
  ASSERT_TRUE(expiry.has_value()) << third.Expires;
  auto ahead = *expiry - std::chrono::system_clock::now();
  EXPECT_GT(ahead, std::chrono::hours(719));
  EXPECT_LT(ahead, std::chrono::hours(721));

  // Signing alone re-signs the same policy, as a studio does before an expiry comes.
  std::string policy = testsupport::ReadAll(Tree() + "/policy.json");
  PublishRequest resign = Request("");
  resign.from.clear();
  resign.signKeys = {keyA_, keyB_};
  ASSERT_TRUE(AmendPolicy(resign, out_).has_value());
  EXPECT_EQ(Envelope().Serial, 4);
  EXPECT_EQ(Envelope().Policy, policy);
  EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), policy);
}

TEST_F(SigningTest, RefusalsWriteNothing) {
  ASSERT_TRUE(PublishSigned("1.0", {keyA_}).has_value());
  auto envelope = testsupport::ReadAll(Tree() + "/" + kEnvelopeName);
  auto policy = testsupport::ReadAll(Tree() + "/policy.json");
  testsupport::WriteFile(Build() + "/../not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  struct Case {
    std::vector<std::string> keys;
    std::string expires, reason;
  } cases[] = {
      {{},
       "",
       "policy.signed.json is in the tree: sign with -sign-key, or launchers that check "
       "signatures stay on the release it names"},
      {{}, "720h", "-expires needs -sign-key: only a signed policy expires"},
      {{Build() + "/../not-a-key.pem"}, "", "-sign-key \"" + Build() + "/../not-a-key.pem\": "},
      {{Build() + "/../missing.pem"}, "", "-sign-key \"" + Build() + "/../missing.pem\": "},
      {{keyA_},
       "2020-01-01T00:00:00Z",
       "-expires \"2020-01-01T00:00:00Z\": already past; signed launchers would refuse the "
       "policy at once"},
      {{keyA_},
       "next week",
       "-expires \"next week\": give a duration from now such as 720h, or a UTC time such as "
       "2027-03-01T00:00:00Z"},
  };
  Write("data/world.pak", "world 2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto published = PublishSigned("1.1", c.keys, c.expires);
    ASSERT_FALSE(published.has_value());
    EXPECT_THAT(published.error().Text(), HasSubstr(c.reason));
    EXPECT_EQ(testsupport::ReadAll(Tree() + "/" + kEnvelopeName), envelope);
    EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), policy);
  }
}

// The previous envelope is read for its serial; a FIFO planted there stops a signed publication
// at once instead of holding the tree's lock while it waits.
TEST_F(SigningTest, AFifoAtTheEnvelopeIsRefusedNotWaitedOn) {
  ASSERT_TRUE(PublishSigned("1.0", {keyA_}).has_value());
  const std::string fifo = Tree() + "/" + kEnvelopeName;
  ASSERT_TRUE(testsupport::PlantFifo(fifo));
  Write("data/world.pak", "world 2");
  base::Status published;
  EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), fifo,
                                         [&] { published = PublishSigned("1.1", {keyA_}); }));
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().Text(), "open " + fifo + ": not a regular file");
}

// -verify checks the envelope: against the policy always, against trusted keys when given.
TEST_F(SigningTest, VerifyChecksTheEnvelope) {
  ASSERT_TRUE(Publish("1.0").has_value());
  std::vector<std::string> lines;
  EXPECT_EQ(Faults({}), 0u);  // unsigned and not asked to be
  EXPECT_EQ(Faults({publicKeys_[keyA_]}, &lines), 1u);
  EXPECT_THAT(lines.front(), HasSubstr("policy.signed.json: missing"));

  ASSERT_TRUE(PublishSigned("1.0", {keyA_}).has_value());
  EXPECT_EQ(Faults({publicKeys_[keyA_]}), 0u);
  EXPECT_EQ(Faults({publicKeys_[keyB_], publicKeys_[keyA_]}), 0u);
  EXPECT_EQ(Faults({publicKeys_[keyB_]}, &lines), 1u);
  EXPECT_EQ(lines.front(), "policy.signed.json: no signature by a trusted key");

  // A policy.json changed behind the envelope's back.
  testsupport::WriteFile(Tree() + "/policy.json",
                         testsupport::ReadAll(Tree() + "/policy.json") + "\n");
  EXPECT_EQ(Faults({}, &lines), 1u);
  EXPECT_THAT(lines.front(),
              HasSubstr("policy.signed.json: signs another policy than policy.json"));

  // An envelope past its expiry, signed as the publisher would have signed it back then.
  auto old = Envelope();
  old.Policy = testsupport::ReadAll(Tree() + "/policy.json");
  old.Expires = "2021-06-01T00:00:00Z";
  old.Signatures.clear();
  auto key = publisher::SigningKey::Load(keyA_);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(publisher::Sign(old, *key).has_value());
  testsupport::WriteFile(Tree() + "/" + kEnvelopeName, publisher::Encode(old));
  EXPECT_EQ(Faults({publicKeys_[keyA_]}, &lines), 1u);
  EXPECT_THAT(lines.front(), HasSubstr("expired at 2021-06-01T00:00:00Z"));
}

// A tree is signed for one channel: named when it is first signed ("live" unless told), kept by
// every later signing without being named again.
TEST_F(SigningTest, EverySigningKeepsTheChannelTheTreeWasFirstSignedFor) {
  struct Step {
    std::string name;
    std::function<base::Status()> run;
    std::string channel;
  };
  auto publish = [&](std::string version, std::string channel) {
    return [=, this] {
      Write("data/world.pak", "world " + version);
      PublishRequest r = Request(version);
      r.signKeys = {keyA_};
      r.channel = channel;
      return PublishRelease(r, out_);
    };
  };
  auto amend = [&](std::string key, std::string channel) {
    return [=, this] {
      PublishRequest r = Request("");
      r.from.clear();
      r.signKeys = {key};
      r.channel = channel;
      return AmendPolicy(r, out_);
    };
  };
  const Step steps[] = {
      {"first signing names it", publish("1.0", "beta"), "beta"},
      {"a publication keeps it", publish("1.1", ""), "beta"},
      {"a publication may name it again", publish("1.2", "beta"), "beta"},
      {"signing alone keeps it", amend(keyA_, ""), "beta"},
      {"signing alone may name it again", amend(keyA_, "beta"), "beta"},
  };
  std::int64_t serial = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto done = step.run();
    ASSERT_TRUE(done.has_value()) << done.error().Text();
    auto envelope = Envelope();
    EXPECT_EQ(envelope.Serial, ++serial);
    EXPECT_EQ(envelope.Channel, step.channel);
    EXPECT_EQ(envelope.Policy, testsupport::ReadAll(Tree() + "/policy.json"));
    EXPECT_TRUE(release::Trusted(envelope, std::vector{publicKeys_[keyA_], publicKeys_[keyB_]}));
    EXPECT_THAT(out_.Lines(), ::testing::Contains(::testing::StartsWith(
                                  "wrote policy.signed.json (serial " + std::to_string(serial) +
                                  ", 1 signature, channel " + step.channel + ")")));
  }
}

TEST_F(SigningTest, AFirstSigningWithoutAChannelIsForLive) {
  ASSERT_TRUE(PublishSigned("1.0", {keyA_}).has_value());
  EXPECT_EQ(Envelope().Channel, "live");
  EXPECT_THAT(out_.Lines(),
              ::testing::Contains("wrote policy.signed.json (serial 1, 1 signature)"));
}

// A tree signed for one channel is never signed for another, whichever command tries; nor is a
// channel named where nothing is signed, or a name no launcher can follow.
TEST_F(SigningTest, ChannelRefusalsWriteNothing) {
  PublishRequest first = Request("1.0");
  first.signKeys = {keyA_};
  first.channel = "beta";
  ASSERT_TRUE(PublishRelease(first, out_).has_value());
  const auto envelope = testsupport::ReadAll(Tree() + "/" + kEnvelopeName);
  const auto policy = testsupport::ReadAll(Tree() + "/policy.json");
  struct Case {
    std::vector<std::string> keys;
    std::string channel, reason;
  } cases[] = {
      {{keyA_},
       "live",
       "-channel \"live\": the tree is signed for channel \"beta\", whose launchers would take "
       "this policy for theirs; publish each channel to a tree of its own"},
      {{keyB_}, "beta2", "-channel \"beta2\": the tree is signed for channel \"beta\""},
      {{}, "beta", "-channel needs -sign-key: only a signed policy names its channel"},
      {{keyA_},
       "Beta",
       "-channel \"Beta\": give 1 to 64 lower-case letters, digits, \"-\", \"_\" or \".\", "
       "starting with a letter or a digit"},
      {{keyA_}, "be\nta", "-channel \"be\\nta\": give 1 to 64"},
  };
  Write("data/world.pak", "world 2");
  for (const auto& c : cases) {
    for (bool publication : {true, false}) {
      SCOPED_TRACE(c.reason + (publication ? " (publication)" : " (amendment)"));
      PublishRequest r = Request(publication ? "1.1" : "");
      if (!publication) {
        r.from.clear();
        r.messages = std::vector<std::string>{"changed"};
      }
      r.signKeys = c.keys;
      r.channel = c.channel;
      auto done = publication ? PublishRelease(r, out_) : AmendPolicy(r, out_);
      ASSERT_FALSE(done.has_value());
      EXPECT_THAT(done.error().Text(), HasSubstr(c.reason));
      EXPECT_EQ(testsupport::ReadAll(Tree() + "/" + kEnvelopeName), envelope);
      EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), policy);
    }
  }
}

// The judgement before the lock can be overtaken by another publisher; the signing itself,
// under the lock, refuses a tree that was signed for another channel meanwhile.
TEST_F(SigningTest, TheSigningItselfRefusesATreeOfAnotherChannel) {
  ASSERT_TRUE(PublishSigned("1.0", {keyA_}).has_value());
  const auto envelope = testsupport::ReadAll(Tree() + "/" + kEnvelopeName);
  auto key = publisher::SigningKey::Load(keyA_);
  ASSERT_TRUE(key.has_value());
  Signer signer;
  signer.keys.push_back(std::move(*key));
  signer.channel = "beta";
  auto written = WriteEnvelope(Tree(), testsupport::ReadAll(Tree() + "/policy.json"), signer);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(),
            "policy.signed.json: the tree is signed for channel \"live\", not \"beta\"");
  EXPECT_EQ(testsupport::ReadAll(Tree() + "/" + kEnvelopeName), envelope);
}

TEST_F(SigningTest, VerifyChecksTheChannelWhenAskedTo) {
  auto faults = [&](std::string channel, std::vector<std::string>* lines) {
    LineCollector out;
    VerifyOptions options;
    options.channel = std::move(channel);
    auto found = VerifyTree(Tree(), options, out);
    EXPECT_TRUE(found.has_value());
    *lines = out.Lines();
    return found.value_or(99);
  };
  std::vector<std::string> lines;
  ASSERT_TRUE(Publish("1.0").has_value());
  EXPECT_EQ(faults("", &lines), 0u);
  EXPECT_EQ(faults("live", &lines), 1u);
  EXPECT_THAT(lines.front(), HasSubstr("policy.signed.json: missing"));

  PublishRequest r = Request("1.0");
  r.signKeys = {keyA_};
  r.channel = "beta";
  ASSERT_TRUE(PublishRelease(r, out_).has_value());
  EXPECT_EQ(faults("", &lines), 0u);
  EXPECT_EQ(faults("beta", &lines), 0u);
  EXPECT_EQ(faults("live", &lines), 1u);
  EXPECT_EQ(lines.front(), "policy.signed.json: signed for channel \"beta\", not \"live\"");
}

}  // namespace
}  // namespace publisher
