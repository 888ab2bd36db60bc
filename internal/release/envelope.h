#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/release/limits.h"

namespace release {

// The release policy in signed form, policy.signed.json, written beside policy.json. One file
// carries the policy's exact bytes with everything signed over them, so it is never seen
// half-updated.
struct Signature {
  std::string Key;  // "key": the raw 32-byte Ed25519 public key (base64 in JSON)
  std::string Sig;  // "sig": the raw 64-byte signature (base64 in JSON)
};

// The channel a launcher follows unless its build names another, and the one an envelope that
// names none is for.
inline constexpr std::string_view kDefaultChannel = "live";
// The longest channel name.
inline constexpr std::size_t kMaxChannelBytes = 64;

struct Envelope {
  std::int64_t Serial = 0;            // "serial": positive, one more with every publication
  std::string Expires;                // "expires": RFC 3339 in UTC; empty when it never expires
  std::string Policy;                 // "policy": the exact bytes of policy.json (base64 in JSON)
  std::vector<Signature> Signatures;  // "signatures"
  // "channel": the release service the policy was signed for ("live", "beta"...). Signed with
  // the rest, so a policy signed for one service cannot be served as another's by a host that
  // holds both, even where the same key signs every channel.
  std::string Channel{kDefaultChannel};
};

// True for a channel name: 1 to 64 of lower-case ASCII letters, digits, "-", "_" and ".", the
// first a letter or a digit. Names a line feed cannot be part of keep the signed text
// unambiguous.
bool ValidChannel(std::string_view name);

// The bytes every signature covers: "temberyl-policy-v2", the channel, the serial in decimal,
// the expires text (empty when absent) and the policy bytes, the first four each ended by a
// line feed.
std::string SignedMessage(const Envelope& envelope);

// The keys among `trusted` (raw 32-byte public keys) whose signature verifies over the
// envelope's message, in the order their signatures come. Signatures under other keys count for
// nothing, and each trusted key is tried once, on the first signature that names it: a hostile
// envelope repeating one key costs no more than one signature. Calls `keepGoing` before each
// verification and stops when it answers false, so a deadline also bounds this.
std::vector<std::string> TrustedKeys(const Envelope& envelope, std::span<const std::string> trusted,
                                     const std::function<bool()>& keepGoing = {});

// True when at least one key among `trusted` signed the envelope, by the rules of TrustedKeys.
bool Trusted(const Envelope& envelope, std::span<const std::string> trusted);

// The instant an expires text names, when it is RFC 3339 in UTC written as the publisher writes
// it, "2027-03-01T00:00:00Z", in whole seconds; nothing for any other text.
std::optional<std::chrono::sys_seconds> ExpiryTime(std::string_view text);

// True when the envelope has an expiry and `now` has reached it.
bool Expired(const Envelope& envelope, std::chrono::system_clock::time_point now);

// The raw keys of the policyKeys build setting: base64 Ed25519 public keys separated by commas,
// blanks around each allowed. The empty text gives no keys; an empty entry, or one that is not
// the base64 of exactly 32 bytes, fails with "invalid policy key %q"; a key of small order,
// under which signatures can be forged, with "invalid policy key %q: a key of small order
// accepts signatures made without any private key".
base::Result<std::vector<std::string>> ParsePolicyKeys(std::string_view list);

}  // namespace release
