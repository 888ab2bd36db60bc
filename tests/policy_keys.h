#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/launcher-publish/signing_key.h"
#include "gtest/gtest.h"
#include "internal/release/base64.h"
#include "internal/release/ed25519.h"
#include "internal/release/envelope.h"

// Fixed Ed25519 keys for tests of signed policies, made from constant private seeds. The
// launcher built for the tests trusts the first two (tests/CMakeLists.txt lists their public
// keys in base64); nothing trusts the stranger.
namespace testsupport {

enum class TestKey : char { kFirst = '\x11', kSecond = '\x22', kStranger = '\x33' };

inline publisher::SigningKey SigningKeyOf(TestKey key) {
  return *publisher::SigningKey::FromSeed(std::string(32, static_cast<char>(key)));
}
inline std::string PublicKeyOf(TestKey key) { return SigningKeyOf(key).PublicKey(); }

// An envelope over `policy`, signed by each of `signers` in turn.
inline release::Envelope SignedEnvelope(std::string policy, std::int64_t serial,
                                        std::string expires, const std::vector<TestKey>& signers) {
  release::Envelope e{serial, std::move(expires), std::move(policy), {}};
  for (TestKey key : signers) EXPECT_TRUE(publisher::Sign(e, SigningKeyOf(key)));
  return e;
}

// The text a launcher keeps in .policy-serial after accepting `serial` signed by `signers`.
inline std::string KeptSerialText(std::int64_t serial, const std::vector<TestKey>& signers,
                                  const std::string& channel = "live") {
  std::string text = std::to_string(serial) + "\nchannel " + channel + "\n";
  for (TestKey key : signers) text += release::EncodeBase64(PublicKeyOf(key)) + "\n";
  return text;
}

}  // namespace testsupport
