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
using release::Trusted;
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

  if (!Trusted(envelope, PolicyKeys)) return base::Fail("policy signature not trusted");
  // After the signatures, so that only a studio's own mistake is named as one: a channel
  // rewritten on the host breaks the signature instead.
  if (envelope.Channel != PolicyChannel) {
    return base::Fail("signed policy is for channel " + base::Quote(envelope.Channel) + ", not " +
                      base::Quote(PolicyChannel));
  }
  if (envelope.Serial < *kept) return base::Fail("signed policy rollback refused");
  if (Expired(envelope, std::chrono::system_clock::now())) {
    return base::Fail("signed policy expired");
  }

  release::Policy policy;
  base::MemoryReader bytes(envelope.Policy);
  RETURN_IF_ERROR(Decode(bytes, kPolicyLimit, policy));
  RETURN_IF_ERROR(Validate(policy));
  if (envelope.Serial > *kept) {
    RETURN_IF_ERROR(KeepPolicySerial(Dir, envelope.Serial));
  }
  return policy;
}

}  // namespace update
