#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/launcher-publish/problems.h"
#include "cmd/launcher-publish/signing.h"
#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

// The policy a change starts from. A signed tree is written envelope first, policy.json second,
// so a publication cut short between the two leaves policy.json one step behind the policy that
// signed launchers already follow; the signed one is then the tree's policy, and writing both
// again brings policy.json level.
struct TreePolicy {
  std::optional<release::Policy> policy;  // nothing when the tree has no policy yet
  // Set when policy.json disagreed with the envelope and the envelope's policy was taken: the
  // envelope's serial.
  std::optional<std::int64_t> behind;
};

// The tree's policy as a change must start from it. Without an envelope, policy.json's. With
// one that carries policy.json's exact bytes, that policy. With one that disagrees (or with no
// policy.json beside it), the envelope's policy, provided one of `signer`'s keys signed the
// envelope: that is the proof the publisher itself wrote it. Anything else with keys is a problem
// added to `problems` with what to do (without keys, CheckSigning's problem says it), as neither
// document can be trusted to be the newer one. Errors are documents that cannot be read.
base::Result<TreePolicy> LoadTreePolicy(const std::string& tree,
                                        const std::optional<Signer>& signer, Problems& problems);

// Every policy a launcher may be following in the tree: policy.json's and, when it differs, the
// envelope's. Empty when the tree has neither. A document that cannot be read is an error, since
// what it names cannot be told.
base::Result<std::vector<release::Policy>> LivePolicies(const std::string& tree);

// The note for a change that took the envelope's policy over policy.json's.
std::string BehindNote(std::int64_t serial);

// The note for a prune that found the two disagreeing, with the way to bring them level.
std::string DisagreeNote();

}  // namespace publisher
