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

// Where the publisher keeps the last serial it signed in a tree, beside the envelope. The leading
// full stop keeps it off the release service: it only lets the publisher notice an envelope
// that went missing, which would otherwise start the serials again at 1.
inline constexpr const char* kSerialRecordName = ".signed-serial";

// The shortest expiry a publication may set: a policy that expires sooner would stop players
// before a studio could sign it again.
inline constexpr std::chrono::hours kShortestExpiry{1};

// The keys a publication signs with, the expiry it sets and the serial it was told to use.
// Move-only, as its keys are.
struct Signer {
  std::vector<publisher::SigningKey> keys;  // one per distinct public key
  // RFC 3339 in UTC, or empty when the envelope never expires; nothing when -expires was not
  // given, which carries the tree's current expiry forward.
  std::optional<std::string> expires;
  std::int64_t serial = 0;            // -serial; 0 when the next serial follows the tree's
  std::vector<std::string> warnings;  // said before the publication, which goes on
  std::string channel{release::kDefaultChannel};  // see ChooseChannel
};

// Loads every -sign-key file and reads -expires and -serial, adding a problem for each that
// fails. An expiry is a duration from now ("720h"), an instant written "2027-03-01T00:00:00Z"
// or "never", and must lie at least kShortestExpiry ahead. A key file that others may read or
// write is warned about; a key given twice signs once. Without keys there is no signer; an
// expiry or a serial without keys is a problem of its own.
std::optional<Signer> LoadSigner(const std::vector<std::string>& keyFiles,
                                 const std::string& expires, std::int64_t serial,
                                 std::chrono::system_clock::time_point now, Problems& problems);

// A tree that already carries an envelope must go on being signed: a policy.json changed
// without it would leave signed launchers on the old release. With a signer, the envelope to
// be written must be possible: see WriteEnvelope. Adds the problems found.
void CheckSigning(const std::string& tree, const std::optional<Signer>& signer, Problems& problems);

// The envelope now in the tree, decoded strictly, or nothing when there is none.
base::Result<std::optional<release::Envelope>> LoadEnvelope(const std::string& tree);

// Writes the envelope over `policyBytes` to the tree, atomically, with the signer's channel and a
// signature by every key. An envelope in the tree for another channel stops it.
// Its serial is the signer's -serial, or the one after the tree's (1 for the first). The tree's
// serial counts only when its envelope carries a valid signature by one of the signer's keys:
// one that does not (tampered with, or signed only by a key being rotated out) is refused, and
// so is a missing envelope where the tree's record shows one was signed; -serial is the way past
// both, and is never at or below a serial the tree proves. The expiry, when the signer names
// none, is the tree's current one, refused once it is less than kShortestExpiry ahead. Records
// the serial before the envelope is written. Returns the envelope.
base::Result<release::Envelope> WriteEnvelope(const std::string& tree,
                                              const std::string& policyBytes, const Signer& signer);

}  // namespace publisher
