/*
 * Pins the signed policy envelope from end to end: the bytes a signature covers, the JSON written
 * and read back, and the answers given on expiry, channel names and keys. Many tests walk a table
 * of cases, with SCOPED_TRACE naming the one that failed; where a table has a column for the
 * message, an empty text there means the input must pass. Signatures are made at run time from
 * one-letter seeds, and Sign appends to the envelope it is given, so a test can sign first and
 * then edit what was signed.
 */
#include "internal/release/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/signing_key.h"
#include "internal/base/io.h"
#include "internal/release/base64.h"
#include "internal/release/decode.h"
#include "internal/release/ed25519.h"

namespace release {

using publisher::Encode;
using publisher::Sign;
using publisher::SigningKey;

namespace {

using ::testing::HasSubstr;
using namespace std::chrono;

// An Ed25519 seed is 32 bytes long, here one letter repeated. The same letter gives the same pair,
// so Key('a').PublicKey() names the key that an earlier Sign(e, Key('a')) used.
SigningKey Key(char seed) { return *SigningKey::FromSeed(std::string(32, seed)); }

std::string B64(std::string_view bytes) { return EncodeBase64(bytes); }

// Filler of the right lengths, 32 and 64 bytes. Decoding checks sizes and not whether a signature
// verifies, so these pass wherever no verification follows.
const std::string kKey = B64(std::string(32, 'k'));
const std::string kSig = B64(std::string(64, 's'));

// The limit is a parameter so that a test can set it to the very length of its text, or one byte
// less.
base::Status DecodeText(std::string_view json, Envelope& out, std::int64_t limit = kEnvelopeLimit) {
  base::MemoryReader in(json);
  return Decode(in, limit, out);
}

TEST(Envelope, SignedMessageIsTheFixedTextThenThePolicyBytes) {
  // The initializer stops before Channel, which therefore keeps its default; that is where "live"
  // in the expected text comes from.
  Envelope e{42, "2027-03-01T00:00:00Z", "{\"schema\":1}\n", {}};
  EXPECT_EQ(SignedMessage(e),
            "temberyl-policy-v2\nlive\n42\n2027-03-01T00:00:00Z\n{\"schema\":1}\n");
  // Without an expiry its line stays, empty: the policy bytes still begin after the fourth line
  // feed, so no field can slide into another's place.
  e.Expires.clear();
  e.Channel = "beta";
  EXPECT_EQ(SignedMessage(e), "temberyl-policy-v2\nbeta\n42\n\n{\"schema\":1}\n");
}

TEST(Envelope, EncodesWhatDecodeReadsBack) {
  // The length is spelled out because the text holds a zero byte, at which a plain C string would
  // end: 12 bytes of JSON, the zero and 0xff make 14. Base64 has to carry both odd bytes through
  // the JSON unchanged.
  Envelope e{7, "2027-03-01T00:00:00Z", std::string("{\"schema\":1}\0\xff", 14), {}};
  ASSERT_TRUE(Sign(e, Key('a')));
  ASSERT_TRUE(Sign(e, Key('b')));
  std::string json = Encode(e);
  // Fixes the order of the first three keys as well as their values.
  EXPECT_THAT(json, ::testing::StartsWith("{\"serial\":7,\"expires\":\"2027-03-01T00:00:00Z\","
                                          "\"policy\":\"" +
                                          B64(e.Policy) + "\","));
  Envelope back;
  ASSERT_TRUE(DecodeText(json, back)) << json;
  EXPECT_EQ(back.Serial, 7);
  EXPECT_EQ(back.Expires, e.Expires);
  EXPECT_EQ(back.Policy, e.Policy);
  ASSERT_EQ(back.Signatures.size(), 2u);
  // The second entry is compared, so a list that came back reversed would fail here.
  EXPECT_EQ(back.Signatures[1].Key, Key('b').PublicKey());
  EXPECT_EQ(back.Signatures[1].Sig, e.Signatures[1].Sig);

  e.Expires.clear();
  // An empty expiry is left out of the JSON altogether, key included.
  EXPECT_THAT(Encode(e), ::testing::Not(HasSubstr("expires")));
}

// The serial cases sit on both sides of the signed 64-bit limit: 9223372036854775807 decodes, one
// more does not. Serial 0 followed by 3 passes because the range is checked on the value that
// remains after the parse. For the same reason a null signature entry fails on its key size and
// not as a wrong type.
TEST(Envelope, DecodesOnlyTheStrictForm) {
  const std::string sig = "{\"key\":\"" + kKey + "\",\"sig\":\"" + kSig + "\"}";
  struct Case {
    std::string json;
    std::string want;  // "" to decode; otherwise a part of the message
  } cases[] = {
      {R"({"serial":1,"policy":"e30=","signatures":[]})", ""},
      {R"({"serial":9223372036854775807,"expires":"2027-03-01T00:00:00Z","policy":"","signatures":[)" +
           sig + "," + sig + "]}",
       ""},
      // Keys as the release documents read them: case ignored, null empty, later wins.
      {R"({"Serial":1,"POLICY":"e30=","Signatures":null,"expires":null})", ""},
      {R"({"serial":0,"serial":3,"signatures":[)" + sig + R"(],"signatures":[]})", ""},
      {R"( {"serial":1} )", ""},
      {R"({"serial":1,"policy":"e30=","extra":1})", "unknown field \"extra\" in signed policy"},
      {R"({"serial":1,"signatures":[{"key":")" + kKey + R"(","sig":")" + kSig + R"(","note":""}]})",
       "unknown field \"note\" in signature entry"},
      {R"({"policy":"e30="})", "signed policy serial must be positive"},
      {R"({"serial":0})", "signed policy serial must be positive"},
      {R"({"serial":-4})", "signed policy serial must be positive"},
      {R"({"serial":null})", "signed policy serial must be positive"},
      {"null", "signed policy serial must be positive"},
      {R"({"serial":1.0})", "not an integer"},
      {R"({"serial":1e2})", "not an integer"},
      {R"({"serial":9223372036854775808})", "not an integer"},
      {R"({"serial":"1"})", "cannot decode JSON string into \"serial\""},
      {R"({"serial":true})", "cannot decode JSON boolean into \"serial\""},
      {R"([1])", "cannot decode JSON array into signed policy"},
      {R"({"serial":1,"policy":{}})", "cannot decode JSON object into \"policy\""},
      {R"({"serial":1,"signatures":{}})", "cannot decode JSON object into \"signatures\""},
      {R"({"serial":1,"signatures":["x"]})", "cannot decode JSON string into signature entry"},
      {R"({"serial":1,"signatures":[[]]})", "cannot decode JSON array into signature entry"},
      {R"({"serial":1,"expires":5})", "cannot decode JSON number into \"expires\""},
      {R"({"serial":1,"policy":"e30"})", "\"policy\" is not canonical padded base64"},
      {R"({"serial":1,"policy":"e30=\n"})", "\"policy\" is not canonical padded base64"},
      {R"({"serial":1,"policy":"e31="})", "\"policy\" is not canonical padded base64"},
      {R"({"serial":1,"signatures":[{"key":"a b=","sig":")" + kSig + R"("}]})",
       "\"key\" is not canonical padded base64"},
      {R"({"serial":1,"signatures":[{"key":")" + B64(std::string(31, 'k')) + R"(","sig":")" + kSig +
           R"("}]})",
       "signature key is not 32 bytes"},
      {R"({"serial":1,"signatures":[{"sig":")" + kSig + R"("}]})", "signature key is not 32 bytes"},
      {R"({"serial":1,"signatures":[{"key":")" + kKey + R"(","sig":")" + B64(std::string(65, 's')) +
           R"("}]})",
       "signature is not 64 bytes"},
      {R"({"serial":1,"signatures":[null]})", "signature key is not 32 bytes"},
      {R"({"serial":1} {})", "oversize or trailing JSON"},
      {R"({"serial":1)", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh envelope for each case, so that a key left out shows its default and not a value
    // from the case before.
    Envelope e;
    auto st = DecodeText(c.json, e);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      // ASSERT and not EXPECT: without an error there is no text to compare, so the test ends
      // here.
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Text(), HasSubstr(c.want));
    }
  }
}

TEST(Envelope, DecodingKeepsToTheLimitAsDocumentsDo) {
  const std::string json = R"({"serial":1,"policy":"e30=","signatures":[]})";
  const auto size = static_cast<std::int64_t>(json.size());
  Envelope e;
  EXPECT_TRUE(DecodeText(json, e, size));
  // The line feed lies one byte past the limit and is still allowed; blank space after the
  // document does not count against it.
  EXPECT_TRUE(DecodeText(json + "\n", e, size));
  // One byte less cuts off the closing brace. The message is the one that trailing text gets, not
  // the one for input that ends early.
  auto over = DecodeText(json, e, size - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "oversize or trailing JSON");
}

// The refused texts fail at different steps. "2027-3-01T00:00:00Z" has 19 characters and fails on
// length. "+027-03-01T00:00:00Z" has the length and the punctuation, and fails because a sign is
// not a digit. "2027-02-29T00:00:00Z" is well formed throughout, and fails because the calendar
// has no such day.
TEST(Envelope, ExpiryTimeReadsOnlyUTCTimes) {
  const auto base = sys_days(2027y / March / 1);
  struct Case {
    const char* text;
    std::optional<sys_seconds> want;
  } cases[] = {
      {"2027-03-01T00:00:00Z", base},
      {"2027-03-01T23:59:59Z", base + 23h + 59min + 59s},
      {"2028-02-29T12:00:00Z", sys_days(2028y / February / 29) + 12h},
      {"0000-01-01T00:00:00Z", sys_days(year(0) / January / 1)},
      {"9999-12-31T23:59:59Z", sys_days(year(9999) / December / 31) + 86399s},
      {"2027-02-29T00:00:00Z", std::nullopt},  // not a leap year
      {"2027-13-01T00:00:00Z", std::nullopt},
      {"2027-00-10T00:00:00Z", std::nullopt},
      {"2027-03-00T00:00:00Z", std::nullopt},
      {"2027-03-01T24:00:00Z", std::nullopt},
      {"2027-03-01T00:60:00Z", std::nullopt},
      {"2027-03-01T00:00:60Z", std::nullopt},
      {"2027-03-01T00:00:00", std::nullopt},
      {"2027-03-01t00:00:00z", std::nullopt},
      {"2027-03-01 00:00:00Z", std::nullopt},
      {"2027-03-01T00:00:00+00:00", std::nullopt},
      {"2027-03-01T00:00:00.5Z", std::nullopt},
      {"2027-03-01T00:00:00,5Z", std::nullopt},
      {"2027-03-01T00:00:00Z ", std::nullopt},
      {"2027-3-01T00:00:00Z", std::nullopt},
      {"+027-03-01T00:00:00Z", std::nullopt},
      {"2027-03-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpiryTime(c.text), c.want);
  }
}

TEST(Envelope, ExpiredFromTheNamedSecondOn) {
  const system_clock::time_point at = sys_days(2027y / March / 1);
  Envelope e{1, "2027-03-01T00:00:00Z", "{}", {}};
  // One nanosecond early, the clock rounds down to 23:59:59 of the day before, which is still less
  // than the expiry.
  EXPECT_FALSE(Expired(e, at - 1ns));
  EXPECT_TRUE(Expired(e, at));
  EXPECT_TRUE(Expired(e, at + 1s));
  // The far end of the range is read without overflow, and not yet reached.
  e.Expires = "9999-12-31T23:59:59Z";
  EXPECT_FALSE(Expired(e, system_clock::time_point::max()));
  e.Expires.clear();
  // Without an expiry even the last instant the clock can hold is not too late.
  EXPECT_FALSE(Expired(e, system_clock::time_point::max()));
}

TEST(Envelope, TrustedOnlyWhenAListedKeySignedExactlyThis) {
  const std::string a = Key('a').PublicKey(), b = Key('b').PublicKey();
  // Signs one envelope with each seed in turn. The signed text leaves the signatures out, so
  // adding a second one does not spoil the first.
  auto signedBy = [](std::vector<char> seeds) {
    Envelope e{5, "2027-03-01T00:00:00Z", R"({"schema":1})", {}};
    // EXPECT, because a gtest ASSERT returns without a value and cannot stand in a lambda that
    // returns an envelope.
    for (char s : seeds) EXPECT_TRUE(Sign(e, Key(s)));
    return e;
  };
  struct Case {
    const char* name;
    Envelope envelope;
    std::vector<std::string> trusted;
    bool want;
  };
  // A vector and not an array, as edited() below appends its cases to it.
  std::vector<Case> cases = {
      {"listed key", signedBy({'a'}), {a}, true},
      {"second of two listed keys", signedBy({'b'}), {a, b}, true},
      {"one of two signatures listed", signedBy({'c', 'b'}), {b}, true},
      {"no key listed", signedBy({'a'}), {}, false},
      {"an unlisted key", signedBy({'c'}), {a, b}, false},
      {"no signature", signedBy({}), {a}, false},
  };
  // Starts from an envelope that key a signed and that would pass with a listed, so the edit alone
  // accounts for the refusal.
  auto edited = [&](const char* name, std::function<void(Envelope&)> edit) {
    Envelope e = signedBy({'a'});
    edit(e);
    cases.push_back({name, e, {a}, false});
  };
  edited("policy changed after signing", [](Envelope& e) { e.Policy += " "; });
  edited("serial changed after signing", [](Envelope& e) { e.Serial = 6; });
  edited("expiry changed after signing", [](Envelope& e) { e.Expires = "2099-03-01T00:00:00Z"; });
  edited("expiry dropped after signing", [](Envelope& e) { e.Expires.clear(); });
  // Key c signed the very same fields, so the message matches and the signature is genuine; it is
  // just not one made by the key it is filed under.
  edited("a listed key named on another key's signature", [&](Envelope& e) {
    e.Signatures[0] = {a, signedBy({'c'}).Signatures[0].Sig};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trusted(c.envelope, c.trusted), c.want);
  }
}

// The bounds are tried from both sides: 64 letters pass and 65 do not. A dash, dot or underscore
// is fine inside a name but not in front. A line feed must fail wherever it stands, since
// "live\nbeta" would put an extra line into the signed text.
TEST(Envelope, ChannelNamesAreShortLowerCaseWords) {
  struct Case {
    // std::string and not a C string, so that the name with a zero byte inside keeps its 5 bytes.
    std::string name;
    bool want;
  } cases[] = {
      {"live", true},
      {"beta", true},
      {"0", true},
      {"qa-2027.east_1", true},
      {std::string(64, 'a'), true},
      {"", false},
      {std::string(65, 'a'), false},
      {"Live", false},
      {"-beta", false},
      {".beta", false},
      {"_beta", false},
      {"be ta", false},
      {"beta\n", false},
      {"live\nbeta", false},
      {"beta/live", false},
      {"b\xc3\xa9ta", false},
      {std::string("be\0ta", 5), false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control bytes, which would otherwise garble the trace.
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(ValidChannel(c.name), c.want);
  }
}

// A signature made for one channel holds for that channel alone.
TEST(Envelope, TheChannelIsPartOfWhatIsSigned) {
  const std::string a = Key('a').PublicKey();
  Envelope beta{5, "2027-03-01T00:00:00Z", R"({"schema":1})", {}};
  beta.Channel = "beta";
  ASSERT_TRUE(Sign(beta, Key('a')));
  // A span of one key straight over the local string, with no vector built for it.
  EXPECT_TRUE(Trusted(beta, {&a, 1}));
  // "beta2" and "bet" differ from the signed name in length alone. The line feed after the channel
  // marks where the name ends, so neither a longer nor a shorter one can produce the signed bytes.
  for (const char* other : {"live", "beta2", "bet"}) {
    SCOPED_TRACE(other);
    // The copy takes the signature along, so nothing but the channel differs from the envelope
    // that just passed.
    Envelope moved = beta;
    moved.Channel = other;
    EXPECT_FALSE(Trusted(moved, {&a, 1}));
  }
}

// Written always; read like the other fields. An envelope that names no channel is for the
// default one, so a signature over any other channel fails on it.
TEST(Envelope, TheChannelIsWrittenAndReadBack) {
  Envelope e{3, "", "{}", {}};
  e.Channel = "beta";
  ASSERT_TRUE(Sign(e, Key('a')));
  const std::string json = Encode(e);
  EXPECT_THAT(json, HasSubstr("\"channel\":\"beta\""));
  Envelope back;
  ASSERT_TRUE(DecodeText(json, back)) << json;
  EXPECT_EQ(back.Channel, "beta");
  // Equal signed text means that a signature made before encoding covers the decoded envelope too.
  EXPECT_EQ(SignedMessage(back), SignedMessage(e));

  // Null after "qa" gives "live": it undoes the earlier value and brings the default back. An
  // empty text is a value of its own, and is refused as a name. In the failing cases the channel
  // column is not looked at.
  struct Case {
    std::string json;
    std::string want;   // the channel decoded, when it decodes
    std::string error;  // otherwise a part of the message
  } cases[] = {
      {R"({"serial":1})", "live", ""},
      {R"({"serial":1,"channel":"qa","channel":null})", "live", ""},
      {R"({"serial":1,"channel":"qa"})", "qa", ""},
      {R"({"serial":1,"Channel":"qa"})", "qa", ""},
      {R"({"serial":1,"channel":"qa","channel":"beta"})", "beta", ""},
      {R"({"serial":1,"channel":""})", "", "signed policy channel is not a channel name"},
      {R"({"serial":1,"channel":"Beta"})", "", "signed policy channel is not a channel name"},
      {R"({"serial":1,"channel":"live\n5"})", "", "signed policy channel is not a channel name"},
      {R"({"serial":1,"channel":5})", "", "cannot decode JSON number into \"channel\""},
      {R"({"serial":1,"channel":["beta"]})", "", "cannot decode JSON array into \"channel\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Envelope decoded;
    auto st = DecodeText(c.json, decoded);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(decoded.Channel, c.want);
    } else {
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Text(), HasSubstr(c.error));
    }
  }
}

// A blank list holds no keys, but one comma calls for an entry on both sides, so a key with a
// comma after it fails on the empty second entry. One bad entry fails the whole list, even when a
// good key came before it.
TEST(Envelope, ParsePolicyKeysTakesOnlyWholeKeys) {
  const std::string a = Key('a').PublicKey(), b = Key('b').PublicKey();
  // 32 bytes make 44 characters of base64, the last one padding. The case cut to 43 characters
  // loses just that padding, and must fail all the same.
  const std::string ka = B64(a), kb = B64(b);
  // A semicolon does not separate, so both keys and the semicolon are quoted as one entry. A line
  // feed is not among the blanks trimmed, so it stays and appears escaped in the message.
  struct Case {
    std::string list;
    std::vector<std::string> want;
    std::string error;  // the quoted entry in "invalid policy key %q"
  } cases[] = {
      {"", {}, ""},
      {"  ", {}, ""},
      {ka, {a}, ""},
      {ka + "," + kb, {a, b}, ""},
      {" " + ka + " ,\t" + kb + " ", {a, b}, ""},
      {ka + ",", {}, "\"\""},
      {"," + ka, {}, "\"\""},
      {ka + ",," + kb, {}, "\"\""},
      {ka + ";" + kb, {}, "\"" + ka + ";" + kb + "\""},
      {ka.substr(0, 43), {}, "\"" + ka.substr(0, 43) + "\""},
      {B64(std::string(31, 'k')), {}, "\"" + B64(std::string(31, 'k')) + "\""},
      {B64(std::string(33, 'k')), {}, "\"" + B64(std::string(33, 'k')) + "\""},
      {ka + "\n", {}, "\"" + ka + "\\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto keys = ParsePolicyKeys(c.list);
    // An empty entry is expected as two quote characters, not as an empty text, so those cases
    // take the failing branch.
    if (c.error.empty()) {
      ASSERT_TRUE(keys) << keys.error().Text();
      EXPECT_EQ(*keys, c.want);
    } else {
      ASSERT_FALSE(keys);
      EXPECT_EQ(keys.error().Text(), "invalid policy key " + c.error);
    }
  }
}

// Every spelling of a point of small order, the sign bit clear and set. The neutral point's and
// the order-8 points' are where a signature with no private key behind it passes.
const std::vector<std::string> kSmallOrderKeys = {
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "7P///////////////////////////////////////38=", "7P////////////////////////////////////////8=",
    "7f///////////////////////////////////////38=", "7f////////////////////////////////////////8=",
    "7v///////////////////////////////////////38=", "7v////////////////////////////////////////8=",
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=", "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=",
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=", "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=",
};

TEST(Envelope, KeysOfSmallOrderAreRefusedAndForgeriesUnderThemFail) {
  const std::string good = B64(Key('a').PublicKey());
  for (const auto& text : kSmallOrderKeys) {
    SCOPED_TRACE(text);
    auto key = DecodeBase64(text);
    ASSERT_TRUE(key && key->size() == kEd25519KeySize);
    EXPECT_TRUE(SmallOrderKey(*key));
    // Alone, behind a usable key, and with blanks around it: neither its place in the list nor the
    // trimming may let such a key through.
    for (const std::string& list : {text, good + "," + text, " " + text + " "}) {
      auto keys = ParsePolicyKeys(list);
      ASSERT_FALSE(keys);
      EXPECT_EQ(keys.error().Text(),
                "invalid policy key \"" + text +
                    "\": a key of small order accepts signatures made without any private key");
    }
    // A signature anyone can write: R a point of small order, S zero. Under the neutral key
    // it holds for every message; under the others for some messages, so several are tried.
    for (const auto& r : kSmallOrderKeys) {
      // 32 bytes of R and 32 zero bytes make the full 64, so the length check does not account for
      // the refusal.
      std::string forged = *DecodeBase64(r) + std::string(32, '\0');
      // The serial runs from 1 to 16 and is part of the signed text, so each round tests another
      // message. With 14 keys, 14 values of R and 16 serials, 3136 forgeries are tried.
      for (int m = 0; m < 16; ++m) {
        Envelope e{m + 1, "", "{\"schema\":1}", {{*key, forged}}};
        ASSERT_FALSE(VerifyEd25519(*key, SignedMessage(e), forged)) << r << " message " << m;
        // The key is listed here directly, past ParsePolicyKeys, so verification has to refuse it
        // by itself.
        ASSERT_FALSE(Trusted(e, std::vector<std::string>{*key}));
      }
    }
  }
  // Keys that merely look alike stay usable.
  for (char seed : {'a', 'b', '\0'}) EXPECT_FALSE(SmallOrderKey(Key(seed).PublicKey()));
  // A text of the wrong length encodes no point, so the answer is false even for zero bytes.
  EXPECT_FALSE(SmallOrderKey(std::string(31, '\0')));
}

TEST(Envelope, EachTrustedKeyIsTriedOnceAndTheCallerMayStopTheTrying) {
  const std::string a = Key('a').PublicKey(), b = Key('b').PublicKey();
  Envelope base{5, "", R"({"schema":1})", {}};
  // Two copies are signed apart to get one signature from each key. Both cover the same fields, so
  // the table can combine them in any order on further copies of base.
  Envelope byA = base, byB = base;
  ASSERT_TRUE(Sign(byA, Key('a')));
  ASSERT_TRUE(Sign(byB, Key('b')));
  const Signature goodA = byA.Signatures[0], goodB = byB.Signatures[0];
  // It has the right length and names a listed key, so it reaches verification and uses up the one
  // try that key a has.
  const Signature badA{a, std::string(64, 'x')};
  const Signature stranger{Key('c').PublicKey(), std::string(64, 'x')};
  // Traced for {badA, goodA, goodB}: badA marks a as tried and fails, goodA is passed over because
  // of that mark, and goodB verifies. That makes two tries and the result {b}.
  struct Case {
    const char* name;
    std::vector<Signature> signatures;
    std::vector<std::string> want;
    int tries;  // verifications attempted
  } cases[] = {
      {"both keys", {goodA, goodB}, {a, b}, 2},
      {"order of the signatures", {goodB, goodA}, {b, a}, 2},
      {"a key's first signature decides", {badA, goodA, goodB}, {b}, 2},
      {"repeats cost nothing", {goodA, goodA, goodA, badA, badA}, {a}, 1},
      {"strangers are not tried", {stranger, stranger, goodB}, {b}, 1},
      {"nothing", {}, {}, 0},
  };
  const std::vector<std::string> trusted = {a, b};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope e = base;
    e.Signatures = c.signatures;
    int tries = 0;
    // The callback runs once before each verification and, counting up from 0, answers true each
    // time, so it counts the tries without stopping them.
    EXPECT_EQ(TrustedKeys(e, trusted, [&] { return ++tries > 0; }), c.want);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(Trusted(e, trusted), !c.want.empty());
  }
  Envelope both = base;
  both.Signatures = {goodA, goodB};
  int allowed = 1;
  // The first call finds 1 and allows a; the second finds 0 and ends the loop before b is
  // verified. The keys found up to then are still returned.
  EXPECT_EQ(TrustedKeys(both, trusted, [&] { return allowed-- > 0; }), std::vector{a});
  EXPECT_TRUE(TrustedKeys(both, trusted, [] { return false; }).empty());
}

TEST(Envelope, DecodeReadsAtMostTheSignatureLimit) {
  // At the limit, just over it, and far over it. 7000 entries of about 152 bytes come to roughly 1
  // MB, which must stay within kEnvelopeLimit, or the size message would come in place of the one
  // on the count.
  for (std::size_t n : {kMaxSignatures, kMaxSignatures + 1, std::size_t{7000}}) {
    SCOPED_TRACE(n);
    std::string json = R"({"serial":1,"policy":"e30=","signatures":[)";
    for (std::size_t i = 0; i < n; ++i) {
      json += (i ? "," : "") + std::string(R"({"key":")") + kKey + R"(","sig":")" + kSig + "\"}";
    }
    json += "]}";
    Envelope e;
    auto decoded = DecodeText(json, e);
    if (n <= kMaxSignatures) {
      ASSERT_TRUE(decoded) << decoded.error().Text();
      EXPECT_EQ(e.Signatures.size(), n);
    } else {
      ASSERT_FALSE(decoded);
      // The message gives the full count, 7000 in the last round: the list is read to its end and
      // counted afterwards, not cut off at the limit.
      EXPECT_EQ(decoded.error().Text(), "signed policy carries " + std::to_string(n) +
                                            " signatures; at most " +
                                            std::to_string(kMaxSignatures) + " are read");
    }
  }
}

}  // namespace
}  // namespace release
