#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/distribution/ed25519.h"
#include "internal/distribution/envelope.h"

// Fixed Ed25519 keys for tests of signed policies, made from constant private seeds. The
// launcher built for the tests trusts the first two (tests/CMakeLists.txt lists their public
// keys in base64); nothing trusts the stranger.
namespace testsupport {

enum class TestKey : char { kFirst = '\x11', kSecond = '\x22', kStranger = '\x33' };

inline distribution::SigningKey SigningKeyOf(TestKey key) {
  return *distribution::SigningKey::FromSeed(std::string(32, static_cast<char>(key)));
}
inline std::string PublicKeyOf(TestKey key) { return SigningKeyOf(key).PublicKey(); }

// An envelope over `policy`, signed by each of `signers` in turn.
inline distribution::Envelope SignedEnvelope(std::string policy, std::int64_t serial,
                                             std::string expires,
                                             const std::vector<TestKey>& signers) {
  distribution::Envelope e{serial, std::move(expires), std::move(policy), {}};
  for (TestKey key : signers) EXPECT_TRUE(distribution::Sign(e, SigningKeyOf(key)));
  return e;
}

}  // namespace testsupport
