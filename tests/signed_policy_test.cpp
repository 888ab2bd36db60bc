// The Updater's policy step with trusted keys, against a loopback server: what it asks for, what
// it refuses and with which message, and the serial it keeps in the installation directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "cmd/launcher-publish/encode.h"
#include "internal/net/http.h"
#include "internal/update/policy_serial.h"
#include "internal/update/updater.h"
#include "tests/fault_server.h"
#include "tests/files.h"
#include "tests/policy_keys.h"

namespace update {

using net::HttpClient;
using net::HttpSettings;
using publisher::Encode;
using release::Envelope;
using release::kEnvelopeLimit;

namespace {

using testing::HasSubstr;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::FaultServer;
using testsupport::KeptSerialText;
using testsupport::PublicKeyOf;
using testsupport::ReadAll;
using testsupport::SignedEnvelope;
using testsupport::TestKey;
using testsupport::WriteFile;

constexpr TestKey kFirst = TestKey::kFirst, kSecond = TestKey::kSecond,
                  kStranger = TestKey::kStranger;
const std::string kFuture = "2999-01-01T00:00:00Z";
const std::string kPast = "2001-01-01T00:00:00Z";

// The message is the mark by which the tests tell which policy the Updater accepted.
std::string PolicyWithMessage(const std::string& message) {
  release::Policy p;
  p.Schema = 1;
  p.Releases.emplace();
  p.Supported.emplace();
  p.Messages = {message};
  return Encode(p);
}

// A release service that serves both policies, the unsigned one saying "unsigned".
class SignedService {
 public:
  // Serial 5 signed by the first key is the starting point of the tests; kept serials such as 3
  // and 9 are chosen to lie below or above it.
  SignedService() {
    files["policy.json"] = PolicyWithMessage("unsigned");
    Serve(SignedEnvelope(PolicyWithMessage("signed"), 5, kFuture, {kFirst}));
  }
  // The handler looks up `files` at each request, so a new envelope takes effect from the next
  // request on.
  void Serve(const Envelope& e) { files["policy.signed.json"] = Encode(e); }

  // Each Updater made here works in the same directory, so a serial kept by one is met by the
  // next. The first and second keys are trusted and the stranger's is not; the channel is left at
  // its default, which the tests expect to be "live".
  Updater MakeUpdater() {
    Updater u;
    u.BaseURL = server.URL() + "/";
    HttpSettings quick;
    quick.responseHeaderTimeout = std::chrono::seconds(5);
    u.HTTP = std::make_shared<HttpClient>(quick);
    u.PolicyKeys = {PublicKeyOf(TestKey::kFirst), PublicKeyOf(TestKey::kSecond)};
    u.Dir = dir.Path();
    return u;
  }
  std::string SerialFile() const { return dir.Path() + "/.policy-serial"; }

  testsupport::TempDir dir;
  std::map<std::string, std::string> files;
  std::function<std::optional<FaultReply>(const FaultRequest&)> fault;
  // Declared last, so that `files` and `fault`, which the handler reads, are built before the
  // server starts and outlive it.
  FaultServer server{[this](const FaultRequest& req) {
    if (fault) {
      // A fault that returns no reply lets the request go on to the files.
      if (auto reply = fault(req)) return *reply;
    }
    // The request path begins with a slash and the keys do not: "/policy.json" is looked up as
    // "policy.json".
    auto it = files.find(req.path.substr(1));
    if (it != files.end()) return testsupport::ServeContent(req, it->second);
    FaultReply missing;
    missing.status = 404;
    return missing;
  }};
};

int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(SignedPolicy, AsksOnlyForTheEnvelopeAsForThePolicyAndKeepsItsSerial) {
  SignedService service;
  // Taken before the request, so it is a lower bound for the time that the query carries.
  auto before = std::chrono::system_clock::now().time_since_epoch();
  auto policy = service.MakeUpdater().Policy(base::Context::Background());
  ASSERT_TRUE(policy) << policy.error().Text();
  EXPECT_EQ(policy->Messages, std::vector<std::string>{"signed"});

  auto reqs = service.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/policy.signed.json");
  ASSERT_TRUE(reqs[0].query && reqs[0].query->starts_with("fresh="));
  // "fresh=" is six characters long and the rest is a time in nanoseconds. A value that is new for
  // each request keeps a cache from answering with an old envelope.
  EXPECT_GE(std::stoll(reqs[0].query->substr(6)),
            std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
  EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache, no-store");
  EXPECT_EQ(reqs[0].Header("Accept-Encoding"), "identity");
  // The envelope is asked for whole and not as the continuation of a download.
  EXPECT_EQ(reqs[0].Header("Range"), std::nullopt);

  // The kept text names the signing key beside the serial, which later decides whether the floor
  // still binds.
  EXPECT_EQ(ReadAll(service.SerialFile()), KeptSerialText(5, {kFirst}));
  EXPECT_EQ(Mode(service.SerialFile()), 0600);
}

TEST(SignedPolicy, RefusesWithItsMessageAndKeepsNothing) {
  struct Case {
    std::string name;
    std::function<void(SignedService&)> setUp;
    std::string want;
    // False where the wording comes partly from the transport; `want` then needs only to occur
    // somewhere in the message.
    bool exact = true;
  };
  // These helpers turn a value into a step run against the case's own service. `make` is copied
  // into the step and called only then, while the strings it refers to live until the test ends.
  auto serve = [](std::function<Envelope()> make) {
    return [make](SignedService& s) { s.Serve(make()); };
  };
  // Raw text goes out without Encode, which allows documents that an Envelope could not express.
  auto body = [](std::string text) {
    return [text](SignedService& s) { s.files["policy.signed.json"] = text; };
  };
  // Every request gets this reply, whatever its path, ahead of the files.
  auto reply = [](std::function<FaultReply()> make) {
    return [make](SignedService& s) {
      s.fault = [make](const FaultRequest&) -> std::optional<FaultReply> { return make(); };
    };
  };
  const std::string good = PolicyWithMessage("signed");
  // The size case puts spaces before this text so that its last byte is number kEnvelopeLimit + 1,
  // or 2097153 for 2 MiB. The document is well formed otherwise, so only its length can cause the
  // refusal.
  const std::string envelope = Encode(SignedEnvelope(good, 5, kFuture, {kFirst}));
  const Case cases[] = {
      {"missing", [](SignedService& s) { s.files.erase("policy.signed.json"); },
       "signed update policy: HTTP 404"},
      {"not modified", reply([] {
         FaultReply r;
         r.status = 304;
         return r;
       }),
       "signed update policy: HTTP 304"},
      {"not JSON", body("signed"), "invalid signed policy"},
      {"unknown key", body(R"({"serial":5,"policy":"","signatures":[],"note":1})"),
       "invalid signed policy"},
      {"serial zero", serve([&] { return SignedEnvelope(good, 0, kFuture, {kFirst}); }),
       "invalid signed policy"},
      {"expires not in UTC",
       serve([&] { return SignedEnvelope(good, 5, "2999-01-01T00:00:00+01:00", {kFirst}); }),
       "invalid signed policy"},
      {"a second value", body(envelope + "{}"), "invalid signed policy"},
      {"value ends one byte past 2 MiB",
       body(std::string(kEnvelopeLimit + 1 - envelope.size(), ' ') + envelope),
       "invalid signed policy"},
      {"policy changed after signing", serve([&] {
         auto e = SignedEnvelope(good, 5, kFuture, {kFirst});
         // The old signature stays on the new policy. It is well formed and names a trusted key,
         // but covers other bytes.
         e.Policy = PolicyWithMessage("changed");
         return e;
       }),
       "policy signature not trusted"},
      {"signature by another key under a listed one", serve([&] {
         auto e = SignedEnvelope(good, 5, kFuture, {kStranger});
         e.Signatures[0].Key = PublicKeyOf(TestKey::kFirst);
         return e;
       }),
       "policy signature not trusted"},
      {"signature under a key not listed",
       serve([&] { return SignedEnvelope(good, 5, kFuture, {kStranger}); }),
       "policy signature not trusted"},
      {"no signature", serve([&] { return SignedEnvelope(good, 5, kFuture, {}); }),
       "policy signature not trusted"},
      // Nothing an unsigned envelope says is believed, its age included.
      {"older, expired and unsigned", serve([&] { return SignedEnvelope(good, 2, kPast, {}); }),
       "policy signature not trusted"},
      {"older than the kept serial",
       serve([&] { return SignedEnvelope(good, 2, kFuture, {kFirst}); }),
       "signed policy rollback refused"},
      {"expired", serve([&] { return SignedEnvelope(good, 5, kPast, {kFirst}); }),
       "signed policy expired"},
      {"signed but not a valid policy", serve([&] {
         // The signature is good here, so the refusal comes from reading the policy itself and has
         // that step's message, not the envelope's.
         return SignedEnvelope(R"({"schema":2,"releases":{},"supported":{}})", 5, kFuture,
                               {kFirst});
       }),
       "invalid policy"},
      {"signed but ends one byte past 1 MiB", serve([&] {
         // Padding of 1048577 minus the policy's length puts the closing brace one byte past 1
         // MiB. The expected message shows that the envelope passed its own, larger limit and that
         // the policy inside is held to a separate one.
         return SignedEnvelope(std::string((1 << 20) + 1 - good.size(), ' ') + good, 5, kFuture,
                               {kFirst});
       }),
       "oversize or trailing JSON"},
      {"cross-origin redirect", reply([] {
         FaultReply r;
         r.status = 302;
         // The other host and port make this another origin. The redirect must be refused without
         // being followed, as the message shows.
         r.headers = {{"Location", "http://localhost:1/policy.signed.json"}};
         return r;
       }),
       "cross-origin update redirect rejected", false},
      // A transport failure is the transport's, not a bad envelope.
      {"cut mid-body", reply([&] {
         FaultReply r;
         r.body = envelope;
         // The connection ends after 20 bytes, well inside the document. The error must name the
         // file and must not blame the envelope's content, which the loop checks below.
         r.cutAfter = 20;
         return r;
       }),
       "policy.signed.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedService service;
    // A floor of 3 lets serial 5 pass and stops serial 2, so one starting file serves every case.
    // The older form without key lines is used, and it must still be read.
    WriteFile(service.SerialFile(), "3\n");
    c.setUp(service);
    auto policy = service.MakeUpdater().Policy(base::Context::Background());
    ASSERT_FALSE(policy);
    if (c.exact) {
      EXPECT_EQ(policy.error().Text(), c.want);
    } else {
      EXPECT_THAT(policy.error().Text(), HasSubstr(c.want));
      EXPECT_THAT(policy.error().Text(), testing::Not(HasSubstr("invalid signed policy")));
    }
    // A refused envelope must not raise the floor: had serial 5 been kept, the file would no
    // longer read 3.
    EXPECT_EQ(ReadAll(service.SerialFile()), "3\n");
    // No failure, a missing envelope included, may lead to the unsigned policy that this service
    // also offers.
    for (const auto& r : service.server.Requests()) EXPECT_NE(r.path, "/policy.json");
  }
}

// An envelope whose body stops arriving ends at the policy's deadline as a time-out, whether it
// stops inside the document or after it, where the decoder alone would see trailing trouble.
// Nothing but the deadline ends either, so the two run side by side.
TEST(SignedPolicy, AStalledBodyIsReportedAsATimeOut) {
  struct Outcome {
    base::Result<release::Policy> policy;
    std::chrono::steady_clock::duration took{};
  };
  // Each thread writes only its own element and the results are read after the joins, so no lock
  // is needed.
  Outcome outcomes[2];
  std::vector<std::thread> threads;
  for (bool afterTheDocument : {false, true}) {
    // The flag is captured by value because the loop variable is gone by the time the thread may
    // read it.
    threads.emplace_back([&outcomes, afterTheDocument] {
      SignedService service;
      // Copied before the fault is set, since the fault answers in place of the file.
      const std::string document = service.files["policy.signed.json"];
      service.fault = [document, afterTheDocument](const FaultRequest&) {
        FaultReply r;
        r.body = document + "    ";  // white space may follow the document
        // The four spaces leave bytes owing after the document. Without them a stall at
        // document.size() would come at the end of a complete body and there would be nothing to
        // wait for.
        r.stallAfter = afterTheDocument ? static_cast<std::int64_t>(document.size()) : 10;
        return std::optional<FaultReply>(r);
      };
      Updater u = service.MakeUpdater();
      HttpSettings patient;
      // The client's own limit is set far beyond the test, so the time-out that ends the pass has
      // to be the policy's deadline.
      patient.overallTimeout = std::chrono::seconds(600);
      u.HTTP = std::make_shared<HttpClient>(patient);
      auto start = std::chrono::steady_clock::now();
      outcomes[afterTheDocument].policy = u.Policy(base::Context::Background());
      outcomes[afterTheDocument].took = std::chrono::steady_clock::now() - start;
    });
  }
  for (auto& t : threads) t.join();
  for (const Outcome& o : outcomes) {
    ASSERT_FALSE(o.policy);
    EXPECT_EQ(o.policy.error().Text(), "signed update policy: request timed out");
    EXPECT_TRUE(o.policy.error().Is(ETIMEDOUT));
    // The margin proves that the 600 seconds of the client played no part.
    EXPECT_LT(o.took, std::chrono::seconds(25));
  }
}

// Each channel counts its own serials: a floor kept for beta does not hold a live build in the
// same folder back, while one kept for live does, and so does one kept before channels were.
TEST(SignedPolicy, AKeptFloorBindsOnlyItsOwnChannel) {
  // A kept file holds the serial, then a channel line if there is one, then the keys in base64,
  // each on its own line.
  const std::string key = release::EncodeBase64(PublicKeyOf(kFirst)) + "\n";
  struct Case {
    std::string name;
    std::string kept;  // .policy-serial before the pass
    std::string want;  // "" when accepted
    std::string after;
  } cases[] = {
      {"a higher floor kept for beta", "9\nchannel beta\n" + key, "",
       KeptSerialText(5, {kFirst}, "live")},
      {"a higher floor kept for live", "9\nchannel live\n" + key, "signed policy rollback refused",
       "9\nchannel live\n" + key},
      {"a higher floor kept without a channel", "9\n" + key, "signed policy rollback refused",
       "9\n" + key},
      {"a channel line that names no channel", "9\nchannel Beta!\n" + key,
       ".policy-serial: not a policy serial", "9\nchannel Beta!\n" + key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedService service;
    WriteFile(service.SerialFile(), c.kept);
    // Serial 5 is below the 9 kept in every case, so it can be accepted only where the floor is
    // set aside. For beta's floor it is, and the file is rewritten with live's 5.
    service.Serve(SignedEnvelope(PolicyWithMessage("signed"), 5, kFuture, {kFirst}));
    auto policy = service.MakeUpdater().Policy(base::Context::Background());
    if (c.want.empty()) {
      EXPECT_TRUE(policy) << policy.error().Text();
    } else {
      ASSERT_FALSE(policy);
      // A channel line that cannot be read stops the pass. Taking it for some other channel would
      // drop the floor and let an older policy in.
      EXPECT_THAT(policy.error().Text(), HasSubstr(c.want));
    }
    EXPECT_EQ(ReadAll(service.SerialFile()), c.after);
  }
}

TEST(SignedPolicy, KeepsTheHighestSerialAndAcceptsItAgain) {
  SignedService service;
  // One Updater runs all the steps, so each meets the file that the step before left.
  Updater u = service.MakeUpdater();
  auto ctx = base::Context::Background();
  // The floor goes 5, 5, 7, 7, 7 and then the largest 64-bit value. An equal serial is accepted,
  // since a launcher meets the same policy at every start; 6 after 7 is refused and leaves 7 in
  // place.
  struct Step {
    std::int64_t serial;
    std::string want;  // "" when accepted
    std::string kept;
  } steps[] = {
      {5, "", KeptSerialText(5, {kFirst})},
      {5, "", KeptSerialText(5, {kFirst})},
      {7, "", KeptSerialText(7, {kFirst})},
      {6, "signed policy rollback refused", KeptSerialText(7, {kFirst})},
      {7, "", KeptSerialText(7, {kFirst})},
      {9223372036854775807, "", KeptSerialText(9223372036854775807, {kFirst})},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.serial);
    service.Serve(SignedEnvelope(PolicyWithMessage("signed"), step.serial, "", {kFirst}));
    auto policy = u.Policy(ctx);
    // Comparing the text in both directions catches an unexpected acceptance as well as a wrong
    // message.
    EXPECT_EQ(policy ? "" : policy.error().Text(), step.want);
    EXPECT_EQ(ReadAll(service.SerialFile()), step.kept);
  }
}

// One key may sign every channel of a studio; each launcher takes only its own channel's
// policy, and a refused one leaves the kept serial as it was.
TEST(SignedPolicy, TakesOnlyAPolicySignedForItsOwnChannel) {
  // `signedFor` and `servedAs` differ where a host renames the channel after signing. The name
  // then suits the launcher, and only the signature, which covers the channel, gives the change
  // away.
  struct Case {
    std::string name;
    std::string signedFor;  // the channel the envelope is signed for
    std::string servedAs;   // the channel it names when served
    std::int64_t serial;
    std::string launcherFollows;
    std::string want;  // "" when accepted
    std::string kept;
  } cases[] = {
      {"beta's policy at a live launcher", "beta", "beta", 5, "live",
       "signed policy is for channel \"beta\", not \"live\"", "3\n"},
      {"named before its age", "beta", "beta", 2, "live",
       "signed policy is for channel \"beta\", not \"live\"", "3\n"},
      {"live's policy at a beta launcher", "live", "live", 5, "beta",
       "signed policy is for channel \"live\", not \"beta\"", "3\n"},
      {"beta's policy renamed live on the host", "beta", "live", 5, "live",
       "policy signature not trusted", "3\n"},
      {"live's policy renamed beta on the host", "live", "beta", 5, "beta",
       "policy signature not trusted", "3\n"},
      {"beta's policy at a beta launcher", "beta", "beta", 5, "beta", "",
       KeptSerialText(5, {kFirst}, "beta")},
      {"live's policy at a live launcher", "live", "live", 5, "live", "",
       KeptSerialText(5, {kFirst}, "live")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedService service;
    // With a floor of 3, the beta envelope of serial 2 is both for another channel and too old.
    // The channel message is expected, so the channel has to be compared before the serial.
    WriteFile(service.SerialFile(), "3\n");
    Envelope e{c.serial, kFuture, PolicyWithMessage("signed"), {}};
    e.Channel = c.signedFor;
    ASSERT_TRUE(publisher::Sign(e, testsupport::SigningKeyOf(kFirst)));
    // Renamed only after signing; in the cases where both names agree this changes nothing.
    e.Channel = c.servedAs;
    service.Serve(e);
    Updater u = service.MakeUpdater();
    u.PolicyChannel = c.launcherFollows;
    auto policy = u.Policy(base::Context::Background());
    EXPECT_EQ(policy ? "" : policy.error().Text(), c.want);
    if (policy) {
      EXPECT_EQ(policy->Messages, std::vector<std::string>{"signed"});
    }
    EXPECT_EQ(ReadAll(service.SerialFile()), c.kept);
  }
}

TEST(SignedPolicy, AcceptsTheSecondKeyAloneAndAnEnvelopeOfExactly2MiB) {
  SignedService service;
  std::string envelope =
      Encode(SignedEnvelope(PolicyWithMessage("rotated"), 8, kFuture, {kSecond}));
  // Newlines fill the body up to exactly kEnvelopeLimit. Together with the refusal at one byte
  // more, this fixes the limit as inclusive and shows that white space after the document is
  // accepted.
  service.files["policy.signed.json"] =
      envelope + std::string(kEnvelopeLimit - envelope.size(), '\n');
  auto policy = service.MakeUpdater().Policy(base::Context::Background());
  ASSERT_TRUE(policy) << policy.error().Text();
  EXPECT_EQ(policy->Messages, std::vector<std::string>{"rotated"});
  // Only the key whose signature was found good is kept, although the Updater trusts two.
  EXPECT_EQ(ReadAll(service.SerialFile()), KeptSerialText(8, {kSecond}));
}

TEST(SignedPolicy, AnUnreadableKeptSerialStopsThePassBeforeAnyRequest) {
  // A serial is a positive decimal number without sign, space or leading zero, ended by one
  // newline. The last text is larger than a 64-bit integer can hold and must be refused, not cut
  // down to some smaller floor.
  for (const std::string text : {"", "5", "5\n\n", "05\n", "0\n", "-5\n", "+5\n", " 5\n", "five\n",
                                 "99999999999999999999\n"}) {
    SCOPED_TRACE(text);
    SignedService service;
    WriteFile(service.SerialFile(), text);
    auto policy = service.MakeUpdater().Policy(base::Context::Background());
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().Text(), service.SerialFile() + ": not a policy serial");
    // The file is left as found. Replacing it would amount to forgetting the floor.
    EXPECT_EQ(ReadAll(service.SerialFile()), text);
    // The serial is read before the network is used, so a bad file costs no request.
    EXPECT_TRUE(service.server.Requests().empty());
  }
  SignedService service;
  Updater u = service.MakeUpdater();
  // Without a directory there is no place to read or keep a floor, and the pass fails instead of
  // going on without one.
  u.Dir.clear();
  auto policy = u.Policy(base::Context::Background());
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().Text(), "signed policy: no installation directory");
}

// A retired key, stolen and made to sign the largest serial, binds the launchers that still trust
// it; a build that dropped the key forgets that floor and takes the studio's next policy.
TEST(SignedPolicy, AFloorIsForgottenOnlyWhenNoneOfItsKeysIsStillTrusted) {
  // No serial can be higher than this, so a floor here that still binds refuses every other
  // serial, the studio's 9 included.
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  const std::string rollback = "signed policy rollback refused";
  struct Case {
    const char* name;
    std::string kept;
    // These replace the Updater's usual two keys and stand for the list that a later build was
    // given.
    std::vector<TestKey> trusted;
    std::string want;   // "" when accepted
    std::string after;  // the kept text afterwards
  } cases[] = {
      {"floor by a key no longer trusted",
       KeptSerialText(kTop, {kFirst}),
       {kSecond},
       "",
       KeptSerialText(9, {kSecond})},
      {"floor by a key still trusted",
       KeptSerialText(kTop, {kFirst}),
       {kFirst, kSecond},
       rollback,
       KeptSerialText(kTop, {kFirst})},
      {"floor by two keys, one still trusted",
       KeptSerialText(kTop, {kFirst, kSecond}),
       {kSecond},
       rollback,
       KeptSerialText(kTop, {kFirst, kSecond})},
      {"floor kept without keys",
       "9223372036854775807\n",
       {kSecond},
       rollback,
       "9223372036854775807\n"},
      {"equal floor by a dropped key is replaced",
       KeptSerialText(9, {kFirst}),
       {kSecond},
       "",
       KeptSerialText(9, {kSecond})},
      {"lower floor by a dropped key is replaced",
       KeptSerialText(12, {kStranger}),
       {kSecond},
       "",
       KeptSerialText(9, {kSecond})},
      {"lower floor by the same key",
       KeptSerialText(5, {kSecond}),
       {kSecond},
       "",
       KeptSerialText(9, {kSecond})},
  };
  // Serial 9 signed by the second key is served each time. A floor of 12 by an untrusted key gives
  // way to 9, while one by two keys binds as long as either is trusted. A floor without keys binds
  // too, as nothing shows that its key was dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedService service;
    service.Serve(SignedEnvelope(PolicyWithMessage("studio"), 9, kFuture, {kSecond}));
    WriteFile(service.SerialFile(), c.kept);
    Updater u = service.MakeUpdater();
    // The usual keys must go first, or the first key would stay trusted and its floor would bind
    // in every case.
    u.PolicyKeys.clear();
    for (TestKey k : c.trusted) u.PolicyKeys.push_back(PublicKeyOf(k));
    auto policy = u.Policy(base::Context::Background());
    EXPECT_EQ(policy ? "" : policy.error().Text(), c.want);
    // An accepted policy rewrites the file with its own serial and key, so the dropped key's floor
    // does not come back.
    EXPECT_EQ(ReadAll(service.SerialFile()), c.after);
  }
}

TEST(SignedPolicy, AKeptSerialWhoseKeysDoNotReadStopsThePass) {
  const std::string key = release::EncodeBase64(PublicKeyOf(kFirst));
  // In turn: no final newline, a blank line at the end, text that is no key, a key short of its
  // first character, 33 bytes where an Ed25519 key has 32, the key on the serial's line, and an
  // overlong line.
  for (const std::string& text : std::vector<std::string>{
           "5\n" + key, "5\n" + key + "\n\n", "5\nnot-a-key\n", "5\n" + key.substr(1) + "\n",
           "5\n" + release::EncodeBase64(std::string(33, 'k')) + "\n", "5 " + key + "\n",
           "5\n" + std::string(2000, 'A') + "\n"}) {
    SCOPED_TRACE(text);
    SignedService service;
    WriteFile(service.SerialFile(), text);
    auto policy = service.MakeUpdater().Policy(base::Context::Background());
    ASSERT_FALSE(policy);
    // Passing over an unreadable key line would leave a floor with no keys or fewer keys, so the
    // whole file is refused.
    EXPECT_EQ(policy.error().Text(), service.SerialFile() + ": not a policy serial");
    EXPECT_EQ(ReadAll(service.SerialFile()), text);
  }
}

// Anyone who may write the installation directory could plant something else at the serial's
// name; it is refused at once, with the request never made, and never waited on.
TEST(SignedPolicy, AKeptSerialThatIsNoPlainFileStopsThePassAtOnce) {
  struct Case {
    std::string name;
    std::function<bool(const std::string& path)> plant;
    std::string want;  // after the serial's path
  } cases[] = {
      {"FIFO", [](const std::string& path) { return testsupport::PlantFifo(path); },
       ": not a regular file"},
      {"directory", [](const std::string& path) { return std::filesystem::create_directory(path); },
       ": not a regular file"},
      {"link to a serial",
       [](const std::string& path) {
         // The target holds a serial that would read well, so the refusal can only be due to the
         // link.
         WriteFile(path + ".elsewhere", "9\n");
         std::filesystem::create_symlink(path + ".elsewhere", path);
         return true;
       },
       ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedService service;
    ASSERT_TRUE(c.plant(service.SerialFile()));
    // A starting error that matches no case, so a pass that did not run cannot be taken for a
    // refusal.
    base::Result<release::Policy> policy = base::Fail("not run");
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The time limit
    // turns such a wait into a failed check.
    EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), service.SerialFile(), [&] {
      policy = service.MakeUpdater().Policy(base::Context::Background());
    }));
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().Text(), service.SerialFile() + c.want);
    EXPECT_TRUE(service.server.Requests().empty());
  }
}

}  // namespace
}  // namespace update
