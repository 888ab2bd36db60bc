#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/quote.h"
#include "internal/net/http.h"
#include "internal/release/decode.h"
#include "internal/release/envelope.h"
#include "internal/release/validate.h"
#include "internal/update/policy_serial.h"
#include "internal/update/updater.h"
#include "internal/update/watched_reader.h"

namespace update {

using net::HttpClient;
using release::Decode;
using release::Envelope;
using release::Expired;
using release::kEnvelopeLimit;
using release::kPolicyLimit;
using release::TrustedKeys;
using release::Validate;

// Every refusal is reported before anything of the policy is used, and the serial is kept only
// once the policy itself has passed, so a pass that fails here changes nothing on disk.
base::Result<release::Policy> Updater::SignedPolicy(const base::Context& ctx,
                                                    HttpClient& client) const {
  if (Dir.empty()) return base::Fail("signed policy: no installation directory");
  auto kept = ReadPolicySerial(Dir);
  if (!kept) return std::unexpected(kept.error());

  auto response = request(ctx, client, "policy.signed.json", 0, true);
  if (!response) return std::unexpected(response.error());
  if (int status = (*response)->StatusCode(); status != 200) {
    return base::Fail("signed update policy: HTTP " + std::to_string(status));
  }
  Envelope envelope;
  WatchedReader body(**response);
  auto decoded = Decode(body, kEnvelopeLimit, envelope);
  response->reset();
  if (body.Failure()) return std::unexpected(*body.Failure());
  if (!decoded) return base::Fail("invalid signed policy");

  // At most one verification per trusted key, each a pass over up to 2 MiB; the deadline still
  // holds between them.
  auto signers = TrustedKeys(envelope, PolicyKeys, [&] { return !ctx.Done(); });
  if (auto err = ctx.Err()) return std::unexpected(*err);
  if (signers.empty()) return base::Fail("policy signature not trusted");
  // After the signatures, so that only a studio's own mistake is named as one: a channel
  // rewritten on the host breaks the signature instead.
  if (envelope.Channel != PolicyChannel) {
    return base::Fail("signed policy is for channel " + base::Quote(envelope.Channel) + ", not " +
                      base::Quote(PolicyChannel));
  }
  // A floor set by keys this launcher no longer trusts is forgotten: a retired key, stolen and
  // made to sign the largest serial, must not lock out the players of a build that dropped it.
  // A floor kept without its keys binds whatever the keys. A floor kept for another channel is
  // forgotten too: each channel counts its own serials, and a player who moves from a beta build
  // to the live one in the same folder must not be held to beta's.
  std::int64_t floor = kept->serial;
  if (!kept->keys.empty() && std::ranges::none_of(kept->keys, [&](const std::string& k) {
        return std::ranges::find(PolicyKeys, k) != PolicyKeys.end();
      })) {
    floor = 0;
  }
  if (!kept->channel.empty() && kept->channel != PolicyChannel) floor = 0;
  if (envelope.Serial < floor) return base::Fail("signed policy rollback refused");
  if (Expired(envelope, std::chrono::system_clock::now())) {
    return base::Fail("signed policy expired");
  }

  release::Policy policy;
  base::MemoryReader bytes(envelope.Policy);
  RETURN_IF_ERROR(Decode(bytes, kPolicyLimit, policy));
  RETURN_IF_ERROR(Validate(policy));
  if (envelope.Serial > floor || (floor == 0 && kept->serial != 0)) {
    RETURN_IF_ERROR(KeepPolicySerial(Dir, {envelope.Serial, std::move(signers), envelope.Channel}));
  }
  return policy;
}

}  // namespace update
