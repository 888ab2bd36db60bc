#include "cmd/launcher-publish/tree_policy.h"

#include "cmd/launcher-publish/policy_change.h"
#include "internal/base/quote.h"
#include "internal/release/envelope.h"

namespace publisher {
namespace {

std::string EnvelopeSerial(const release::Envelope& envelope) {
  return std::string(kEnvelopeName) + " (serial " + std::to_string(envelope.Serial) + ")";
}

}  // namespace

std::string BehindNote(std::int64_t serial) {
  return "policy.json was behind " + std::string(kEnvelopeName) + " (serial " +
         std::to_string(serial) +
         "), as a publication cut short between the two leaves it; carried on from the signed "
         "policy";
}

std::string DisagreeNote() {
  return "policy.json and " + std::string(kEnvelopeName) +
         " name different policies: kept what either names; publish or amend with -sign-key to "
         "bring policy.json level with the signed policy";
}

base::Result<TreePolicy> LoadTreePolicy(const std::string& tree,
                                        const std::optional<Signer>& signer, Problems& problems) {
  auto plain = ReadPolicyBytes(tree);
  if (!plain) return std::unexpected(plain.error());
  auto envelope = LoadEnvelope(tree);
  if (!envelope) return std::unexpected(envelope.error());
  const std::string plainName = tree + "/policy.json";
  if (!*envelope || (*plain && (*envelope)->Policy == **plain)) {
    if (!*plain) return TreePolicy{};
    auto policy = DecodePolicy(**plain, plainName);
    if (!policy) return std::unexpected(policy.error());
    return TreePolicy{std::move(*policy), std::nullopt};
  }

  const release::Envelope& record = **envelope;
  const std::string disagree =
      (*plain ? "policy.json and " + EnvelopeSerial(record) + " name different policies"
              : EnvelopeSerial(record) + " has no policy.json beside it") +
      " in " + base::Quote(tree) + ": ";
  // A refusal joins the request's other problems; the policy returned then only lets the rest
  // of the change be judged, and is never written.
  auto refuse = [&](const std::string& way) -> base::Result<TreePolicy> {
    if (!way.empty()) problems.Add(disagree + way);
    if (!*plain) return TreePolicy{EmptyPolicy(), std::nullopt};
    auto policy = DecodePolicy(**plain, plainName);
    if (!policy) return std::unexpected(policy.error());
    return TreePolicy{std::move(*policy), std::nullopt};
  };
  // CheckSigning already refuses any change to a signed tree made without keys.
  if (!signer) return refuse("");
  std::vector<std::string> ours;
  for (const auto& key : signer->keys) ours.push_back(key.PublicKey());
  if (!release::Trusted(record, ours)) {
    return refuse(
        "no -sign-key key signed it, so which one is newer cannot be told; sign with the key that "
        "signed it to carry on from the signed policy");
  }
  auto policy = DecodePolicy(record.Policy, tree + "/" + kEnvelopeName);
  if (!policy) return std::unexpected(policy.error());
  return TreePolicy{std::move(*policy), record.Serial};
}

base::Result<std::vector<release::Policy>> LivePolicies(const std::string& tree) {
  auto plain = ReadPolicyBytes(tree);
  if (!plain) return std::unexpected(plain.error());
  auto envelope = LoadEnvelope(tree);
  if (!envelope) return std::unexpected(envelope.error());
  std::vector<release::Policy> out;
  if (*plain) {
    auto policy = DecodePolicy(**plain, tree + "/policy.json");
    if (!policy) return std::unexpected(policy.error());
    out.push_back(std::move(*policy));
  }
  // Signed launchers follow the envelope whoever wrote it, so what it names stays served even
  // when no key at hand can vouch for it.
  if (*envelope && (!*plain || (*envelope)->Policy != **plain)) {
    auto policy = DecodePolicy((*envelope)->Policy, tree + "/" + kEnvelopeName);
    if (!policy) return std::unexpected(policy.error());
    out.push_back(std::move(*policy));
  }
  return out;
}

}  // namespace publisher
