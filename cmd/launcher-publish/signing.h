#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/launcher-publish/problems.h"
#include "cmd/launcher-publish/signing_key.h"
#include "internal/base/error.h"
#include "internal/release/envelope.h"

namespace publisher {

// The signed envelope's file name beside policy.json.
inline constexpr const char* kEnvelopeName = "policy.signed.json";

// The keys a publication signs with and the expiry it sets. Move-only, as its keys are.
struct Signer {
  std::vector<publisher::SigningKey> keys;
  std::string expires;  // RFC 3339 in UTC; empty when the envelope never expires
  std::string channel{release::kDefaultChannel};  // see ChooseChannel
};

// Loads every -sign-key file and reads -expires, adding a problem for each that fails. An
// expiry is either a duration from now ("720h") or an instant written "2027-03-01T00:00:00Z",
// and must lie in the future. Without keys there is no signer; an expiry without keys is a
// problem of its own.
std::optional<Signer> LoadSigner(const std::vector<std::string>& keyFiles,
                                 const std::string& expires,
                                 std::chrono::system_clock::time_point now, Problems& problems);

// A tree that already carries an envelope must go on being signed: a policy.json changed
// without it would leave signed launchers on the old release. Adds that problem.
void CheckSigning(const std::string& tree, const std::optional<Signer>& signer, Problems& problems);

// The envelope now in the tree, decoded strictly, or nothing when there is none.
base::Result<std::optional<release::Envelope>> LoadEnvelope(const std::string& tree);

// Writes the envelope over `policyBytes` to the tree, atomically, with the serial after the
// one in the tree's envelope (1 for the first), the signer's channel and a signature by every
// key. Returns it. An envelope in the tree for another channel stops it.
base::Result<release::Envelope> WriteEnvelope(const std::string& tree,
                                              const std::string& policyBytes, const Signer& signer);

}  // namespace publisher
