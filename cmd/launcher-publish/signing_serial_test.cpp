// How a signed publication picks its serial and expiry from the tree, and what it refuses: an
// envelope its keys cannot vouch for, a missing envelope, serials that go back, expiries that
// would stop players at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <limits>

#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/signing.h"
#include "cmd/launcher-publish/tree_test_support.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();

std::string Utc(std::chrono::sys_seconds at) {
  std::time_t t = at.time_since_epoch().count();
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class SignedSerials : public ::testing::Test, public TreeFixture {
 protected:
  void SetUp() override {
    Write("data/world.pak", "world");
    keyA_ = SaveKey("a.pem");
    keyB_ = SaveKey("b.pem");
    keyC_ = SaveKey("c.pem");
  }
  std::string SaveKey(const std::string& name) {
    auto key = SigningKey::Generate();
    EXPECT_TRUE(key.has_value());
    std::string path = Build() + "/../" + name;
    EXPECT_TRUE(key->Save(path).has_value());
    return path;
  }
  // A change of the policy alone, signed by `keys`: a new message each time.
  base::Status Amend(std::vector<std::string> keys, std::string expires = "",
                     std::int64_t serial = 0) {
    PublishRequest r = Request("");
    r.from.clear();
    r.messages = std::vector<std::string>{"message " + std::to_string(++amendments_)};
    r.signKeys = std::move(keys);
    r.expires = std::move(expires);
    r.serial = serial;
    LineCollector out;
    return AmendPolicy(r, out);
  }
  release::Envelope Envelope() const {
    auto envelope = LoadEnvelope(Tree());
    EXPECT_TRUE(envelope.has_value() && envelope->has_value());
    return envelope && *envelope ? **envelope : release::Envelope{};
  }
  std::string EnvelopePath() const { return Tree() + "/" + kEnvelopeName; }
  // Writes an envelope over the tree's policy, signed by `keys`, as if some other hand had.
  void Plant(std::int64_t serial, const std::string& expires, std::vector<std::string> keys) {
    release::Envelope e{serial, expires, testsupport::ReadAll(Tree() + "/policy.json"), {}};
    for (const auto& file : keys) ASSERT_TRUE(Sign(e, *SigningKey::Load(file)));
    testsupport::WriteFile(EnvelopePath(), Encode(e));
  }

  std::string keyA_, keyB_, keyC_;
  int amendments_ = 0;
};

// A serial read from an envelope that none of the signing keys signed may be anything a hand
// on the tree wrote; it is refused, and -serial is the way past.
TEST_F(SignedSerials, AnEnvelopeTheKeysCannotVouchForIsRefusedUntilSerialIsGiven) {
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Amend({keyA_}).has_value());
  ASSERT_TRUE(Amend({keyA_}).has_value());
  const std::string refused = "carries no valid signature by a -sign-key key";
  struct Case {
    const char* name;
    std::function<void()> tamper;
    std::vector<std::string> keys;
    std::string want;  // "" when signed, with the serial after the tree's
  } cases[] = {
      {"signed by another key and one of ours",
       [&] {
         Plant(1000000, "", {keyC_, keyB_});
       },
       {keyA_, keyB_},
       ""},
      {"serial raised after signing",
       [&] {
         auto e = Envelope();
         e.Serial = kTop;
         testsupport::WriteFile(EnvelopePath(), Encode(e));
       },
       {keyA_},
       refused},
      {"signatures dropped",
       [&] {
         auto e = Envelope();
         e.Signatures.clear();
         testsupport::WriteFile(EnvelopePath(), Encode(e));
       },
       {keyA_},
       refused},
      {"signed by another key only", [&] { Plant(kTop, "", {keyC_}); }, {keyA_}, refused},
      {"signed by a key being rotated out", [&] { Plant(40, "", {keyA_}); }, {keyB_}, refused},
  };
  std::int64_t recovery = 2000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    const std::string before = testsupport::ReadAll(EnvelopePath());
    const std::string policy = testsupport::ReadAll(Tree() + "/policy.json");
    const std::int64_t serial = Envelope().Serial;
    auto amended = Amend(c.keys);
    if (c.want.empty()) {
      ASSERT_TRUE(amended.has_value()) << amended.error().Text();
      EXPECT_EQ(Envelope().Serial, serial + 1);
      continue;
    }
    ASSERT_FALSE(amended.has_value());
    EXPECT_THAT(amended.error().Text(), HasSubstr(refused));
    EXPECT_THAT(amended.error().Text(), HasSubstr("give -serial N"));
    EXPECT_EQ(testsupport::ReadAll(EnvelopePath()), before);
    EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), policy);
    // The studio knows the serial its launchers saw last; it signs the next one explicitly.
    recovery += 10000;
    auto recovered = Amend(c.keys, "", recovery);
    ASSERT_TRUE(recovered.has_value()) << recovered.error().Text();
    EXPECT_EQ(Envelope().Serial, recovery);
    ASSERT_TRUE(Amend(c.keys).has_value());
    EXPECT_EQ(Envelope().Serial, recovery + 1);
  }
}

TEST_F(SignedSerials, SerialSetsTheNextSerialNeverAtOrBelowTheTreesOwn) {
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Amend({keyA_}).has_value());
  ASSERT_TRUE(Amend({keyA_}).has_value());  // serial 2
  struct Case {
    std::vector<std::string> keys;
    std::int64_t serial;
    std::string want;  // "" when it becomes the serial
  } cases[] = {
      {{keyA_}, 1, "-serial 1: not above the tree's serial 2"},
      {{keyA_}, 2, "-serial 2: not above the tree's serial 2"},
      {{}, 9, "-serial needs -sign-key: only a signed policy has a serial"},
      {{keyA_}, -3, "-serial -3: a serial is positive"},
      {{keyA_}, 3, ""},
      {{keyA_}, 1000, ""},
      {{keyA_}, kTop, ""},
      {{keyA_},
       kTop,
       "-serial 9223372036854775807: not above the tree's serial 9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::string before = testsupport::ReadAll(EnvelopePath());
    auto amended = Amend(c.keys, "", c.serial);
    if (c.want.empty()) {
      ASSERT_TRUE(amended.has_value()) << amended.error().Text();
      EXPECT_EQ(Envelope().Serial, c.serial);
    } else {
      ASSERT_FALSE(amended.has_value());
      EXPECT_THAT(amended.error().Text(), HasSubstr(c.want));
      EXPECT_EQ(testsupport::ReadAll(EnvelopePath()), before);
    }
  }
  auto stuck = Amend({keyA_});
  ASSERT_FALSE(stuck.has_value());
  EXPECT_THAT(stuck.error().Text(), HasSubstr("the serial cannot grow any further"));
}

// Deleting the envelope must not start the serials again at 1, which every launcher that kept
// a higher one would refuse as a replay. A tree that was never signed starts at 1 as before.
TEST_F(SignedSerials, AMissingEnvelopeIsNotARestartAtOne) {
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Amend({keyA_}).has_value());
  EXPECT_EQ(Envelope().Serial, 1);
  ASSERT_TRUE(Amend({keyA_}).has_value());
  ASSERT_TRUE(Amend({keyA_}).has_value());
  ASSERT_TRUE(stdfs::remove(EnvelopePath()));

  const std::string policy = testsupport::ReadAll(Tree() + "/policy.json");
  auto restarted = Amend({keyA_});
  ASSERT_FALSE(restarted.has_value());
  EXPECT_THAT(restarted.error().Text(),
              HasSubstr("policy.signed.json is missing, but serial 3 was signed in this tree"));
  EXPECT_THAT(restarted.error().Text(), HasSubstr("give -serial 4 or higher"));
  EXPECT_FALSE(stdfs::exists(EnvelopePath()));
  EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), policy);

  // A publication of a release is judged the same, before anything is written.
  Write("data/world.pak", "world 2");
  PublishRequest r = Request("1.1");
  r.signKeys = {keyA_};
  LineCollector out;
  auto published = PublishRelease(r, out);
  ASSERT_FALSE(published.has_value());
  EXPECT_THAT(published.error().Text(), HasSubstr("give -serial 4 or higher"));
  EXPECT_EQ(testsupport::ReadAll(Tree() + "/policy.json"), policy);

  ASSERT_FALSE(Amend({keyA_}, "", 3).has_value());
  ASSERT_TRUE(Amend({keyA_}, "", 4).has_value());
  EXPECT_EQ(Envelope().Serial, 4);
}

// An expiry set once stays until a studio changes it; only "never" drops it. The whole range of
// the expiry text is read, and an expiry too close to stop players at once is refused.
TEST_F(SignedSerials, ExpiryIsCarriedForwardAndReadOverItsWholeRange) {
  using namespace std::chrono;
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Amend({keyA_}, "720h").has_value());
  const std::string set = Envelope().Expires;
  ASSERT_FALSE(set.empty());
  ASSERT_TRUE(Amend({keyA_}).has_value());
  EXPECT_EQ(Envelope().Expires, set);
  EXPECT_EQ(Envelope().Serial, 2);

  const std::string tooSoon = "less than an hour ahead";
  const std::string past = "already past";
  const std::string unread = "give a duration from now such as 720h";
  const auto hourAway = floor<seconds>(system_clock::now()) + minutes(59);
  struct Case {
    std::string expires;
    std::string want;  // the expiry signed, or the problem's words
    bool refused;
  } cases[] = {
      {"2262-04-12T00:00:00Z", "2262-04-12T00:00:00Z", false},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", false},
      {"", "9999-12-31T23:59:59Z", false},  // carried forward
      {"never", "", false},
      {"", "", false},  // nothing to carry
      {"0s", past, true},
      {"1ns", tooSoon, true},
      {"59m59s", tooSoon, true},
      {Utc(hourAway), tooSoon, true},
      {"1970-01-01T00:00:00Z", past, true},
      {"10000-01-01T00:00:00Z", unread, true},
      {"soon", unread, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    const std::string before = testsupport::ReadAll(EnvelopePath());
    auto amended = Amend({keyA_}, c.expires);
    if (c.refused) {
      ASSERT_FALSE(amended.has_value());
      EXPECT_THAT(amended.error().Text(), StartsWith("-expires \"" + c.expires + "\": "));
      EXPECT_THAT(amended.error().Text(), HasSubstr(c.want));
      EXPECT_EQ(testsupport::ReadAll(EnvelopePath()), before);
    } else {
      ASSERT_TRUE(amended.has_value()) << amended.error().Text();
      EXPECT_EQ(Envelope().Expires, c.want);
    }
  }

  // A carried expiry that is about to pass is not signed again without a word.
  Plant(Envelope().Serial + 1, Utc(hourAway), {keyA_});
  const std::string before = testsupport::ReadAll(EnvelopePath());
  auto carried = Amend({keyA_});
  ASSERT_FALSE(carried.has_value());
  EXPECT_THAT(carried.error().Text(), HasSubstr("too soon to carry forward: give -expires"));
  EXPECT_EQ(testsupport::ReadAll(EnvelopePath()), before);
  ASSERT_TRUE(Amend({keyA_}, "24h").has_value());
}

TEST_F(SignedSerials, AKeyGivenTwiceSignsOnceAndAKeyOthersMayReadIsWarnedAbout) {
  std::string copy = Build() + "/../a-copy.pem";
  stdfs::copy_file(keyA_, copy);
  struct Case {
    const char* name;
    std::vector<std::string> files;
    mode_t mode;  // of every file
    std::size_t keys;
    std::size_t warnings;
  } cases[] = {
      {"one private key", {keyA_}, 0600, 1, 0},
      {"owner read only", {keyA_}, 0400, 1, 0},
      {"group may read", {keyA_}, 0640, 1, 1},
      {"anyone may read", {keyA_, keyB_}, 0644, 2, 2},
      {"others may write", {keyA_}, 0602, 1, 1},
      {"the same file twice", {keyA_, keyA_}, 0600, 1, 0},
      {"the same key in two files", {keyA_, copy, keyB_}, 0600, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : c.files) ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
    Problems problems;
    auto signer = LoadSigner(c.files, "", 0, std::chrono::system_clock::now(), problems);
    ASSERT_TRUE(problems.Empty());
    ASSERT_TRUE(signer.has_value());
    EXPECT_EQ(signer->keys.size(), c.keys);
    EXPECT_EQ(signer->warnings.size(), c.warnings);
    for (const auto& w : signer->warnings) {
      EXPECT_THAT(w, HasSubstr("lets others use the private key; chmod 600 it"));
    }
  }
  ASSERT_EQ(::chmod(keyA_.c_str(), 0600), 0);
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Amend({keyA_, copy, keyA_}).has_value());
  EXPECT_EQ(Envelope().Signatures.size(), 1u);
}

}  // namespace
}  // namespace publisher
