#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/launcher-publish/problems.h"
#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

// One change to a tree's policy: a release to publish for a target, versions to withdraw, a
// bound on how many versions stay supported, new messages. Anything may be left out.
struct PolicyChange {
  std::string target;
  std::optional<release::Release> release;
  std::vector<std::string> withdraw;
  std::int64_t keep = 0;  // 0: no bound of its own
  std::optional<std::vector<std::string>> messages;
  std::string messagesFile;  // named in problems about the messages
};

struct Applied {
  std::vector<std::string> dropped;  // versions withdrawn to honour `keep`, oldest first
  std::string retired;  // the manifest the target's previous release named, when replaced
};

// Applies `change` to `policy`, adding a problem for every way it is not allowed instead of
// doing that part: withdrawing the version being published, or a version the target does not
// list, or (without a release) the version the target currently publishes; more messages or
// longer ones than a policy may carry; more supported versions than a policy may list.
//
// A target's supported list is kept in publication order: the published version moves to its
// end, and `keep` withdraws from the front, never the version its release carries.
Applied ApplyChange(release::Policy& policy, const PolicyChange& change, Problems& problems);

// The policy in `tree`, decoded and validated as a launcher would, or nothing when the tree has
// none yet.
base::Result<std::optional<release::Policy>> LoadPolicy(const std::string& tree);

// The steps of LoadPolicy, for a caller that also needs the bytes: policy.json's bytes, up to
// one past the limit so that an oversized file fails to decode, or nothing when there is none;
// then those bytes decoded and validated, faults named by `where`.
base::Result<std::optional<std::string>> ReadPolicyBytes(const std::string& tree);
base::Result<release::Policy> DecodePolicy(const std::string& bytes, const std::string& where);

// A policy with no releases, no supported versions and no messages.
release::Policy EmptyPolicy();

}  // namespace publisher
