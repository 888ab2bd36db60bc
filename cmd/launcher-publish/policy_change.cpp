/*
 * Reads a tree's policy and works out, in memory only, what one requested change makes of it.
 * LoadPolicy chains ReadPolicyBytes and DecodePolicy, keeping "no policy yet" apart from failure.
 * ApplyChange then edits the policy in place and carries on past refusals, so callers must look at
 * the problems before using the result. The policy handed in must have its Releases and Supported
 * set, as EmptyPolicy makes them.
 */
#include "cmd/launcher-publish/policy_change.h"

#include <algorithm>
#include <cerrno>

#include "internal/base/io.h"
#include "internal/base/quote.h"
#include "internal/fs/regular_file.h"
#include "internal/release/decode.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

// The newest few of a supported list, for a problem that must say what is there.
std::string Newest(const std::vector<std::string>& versions) {
  if (versions.empty()) return "none";
  constexpr std::size_t kShown = 5;
  std::string out;
  // With 7 versions the loop starts at index 2, giving "... " and the last five; with 5 or fewer
  // it starts at 0 and there are no dots.
  std::size_t from = versions.size() > kShown ? versions.size() - kShown : 0;
  if (from > 0) out = "... ";
  for (std::size_t i = from; i < versions.size(); ++i) out += (i > from ? ", " : "") + versions[i];
  return out;
}

void CheckMessages(const PolicyChange& change, Problems& problems) {
  if (!change.messages) return;
  const auto& messages = *change.messages;
  std::string source = "-messages " + base::Quote(change.messagesFile);
  if (messages.size() > release::kMaxMessages) {
    problems.Add(source + ": " + std::to_string(messages.size()) +
                 " messages; a policy may carry at most " + std::to_string(release::kMaxMessages));
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The limit counts bytes, not characters, so accented text reaches it sooner. The number
    // reported is the message's place in the list from 1, which differs from its line in the file
    // when blank lines were skipped.
    if (messages[i].size() > release::kMaxMessageBytes) {
      problems.Add(source + ": message " + std::to_string(i + 1) + " has " +
                   std::to_string(messages[i].size()) + " bytes; a message may have at most " +
                   std::to_string(release::kMaxMessageBytes));
    }
  }
}

}  // namespace

release::Policy EmptyPolicy() {
  release::Policy policy;
  policy.Schema = 1;
  // Sets both to empty but present lists, because ApplyChange dereferences them without asking.
  policy.Releases.emplace();
  policy.Supported.emplace();
  return policy;
}

Applied ApplyChange(release::Policy& policy, const PolicyChange& change, Problems& problems) {
  Applied applied;
  CheckMessages(change, problems);
  if (change.messages) policy.Messages = *change.messages;
  // A change of messages alone leaves the lists exactly as they are.
  if (!change.release && change.withdraw.empty() && change.keep == 0) return applied;

  auto& releases = *policy.Releases;
  auto current = releases.find(change.target);
  // The lookup adds an empty list for a target the policy did not have, so it must stay below the
  // early return above.
  auto& supported = (*policy.Supported)[change.target];
  // Withdrawals are judged against this copy, so naming a version twice is no problem: the second
  // erase simply finds nothing.
  const std::vector<std::string> before = supported;
  std::string published;  // the version this target's release carries after the change
  if (change.release) {
    published = change.release->BinaryVersion();
    // Publishing the same manifest again retires nothing. The old name must be copied before the
    // assignment below overwrites the entry that current points to.
    if (current != releases.end() && current->second.Manifest != change.release->Manifest) {
      applied.retired = current->second.Manifest;
    }
    releases[change.target] = *change.release;
    // Erasing first avoids a duplicate: publishing 1.1 over 1.0, 1.1, 1.2 leaves 1.0, 1.2, 1.1.
    std::erase(supported, published);
    supported.push_back(published);
  } else if (current != releases.end()) {
    published = current->second.BinaryVersion();
  }

  for (const auto& gone : change.withdraw) {
    std::string option = "-withdraw " + base::QuoteShort(gone) + ": ";
    // Tested before the list, since a version published for the first time is not in the copy and
    // would otherwise be called unsupported.
    if (change.release && gone == published) {
      problems.Add(option + "the version being published; withdrawing it would stop every player");
    } else if (gone == published) {
      problems.Add(option + "the version " + change.target +
                   " currently publishes; withdrawing it would stop every player; publish a "
                   "newer release first");
    } else if (std::ranges::find(before, gone) == before.end()) {
      problems.Add(option + "not a supported version of " + change.target +
                   " (supported: " + Newest(before) + ")");
    } else {
      std::erase(supported, gone);
    }
  }

  // With 1.0, 1.1, 1.2, 1.3 and keep 2, publishing 1.3 drops 1.0 and 1.1. If the target publishes
  // 1.0 instead, 1.1 and 1.2 go.
  if (change.keep > 0) {
    // Oldest first, sparing the version the target publishes wherever it stands.
    for (auto it = supported.begin();
         static_cast<std::int64_t>(supported.size()) > change.keep && it != supported.end();) {
      if (*it == published) {
        ++it;
        continue;
      }
      applied.dropped.push_back(*it);
      it = supported.erase(it);
    }
  }
  // Measured after withdrawals and keep, so either can bring an overlong list under the limit in
  // the same run.
  if (supported.size() > release::kMaxVersionsPerTarget) {
    problems.Add(change.target + " would list " + std::to_string(supported.size()) +
                 " supported versions; a policy may list at most " +
                 std::to_string(release::kMaxVersionsPerTarget) +
                 ": withdraw old ones with -withdraw, or keep the newest with -keep N");
  }
  return applied;
}

base::Result<std::optional<std::string>> ReadPolicyBytes(const std::string& tree) {
  std::string path = tree + "/policy.json";
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    // Only an absent file means "no policy"; treating other errors so could let a caller start
    // afresh over an existing policy.
    if (fd.error().Is(ENOENT)) return std::nullopt;
    return base::FailWrap("open " + path, fd.error());
  }
  base::FdReader in(fd->Get());
  std::string bytes;
  char buffer[65536];
  // Going on at exactly the limit matters: stopping there could pass off the start of a larger
  // file as the whole.
  while (static_cast<std::int64_t>(bytes.size()) <= release::kPolicyLimit) {
    auto n = in.Read(buffer);
    if (!n) return base::FailWrap(path, n.error());
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

base::Result<release::Policy> DecodePolicy(const std::string& bytes, const std::string& where) {
  base::MemoryReader in(bytes);
  release::Policy policy;
  if (auto decoded = release::Decode(in, release::kPolicyLimit, policy); !decoded) {
    return base::FailWrap(where, decoded.error());
  }
  if (auto valid = release::Validate(policy); !valid) return base::FailWrap(where, valid.error());
  return policy;
}

base::Result<std::optional<release::Policy>> LoadPolicy(const std::string& tree) {
  auto bytes = ReadPolicyBytes(tree);
  if (!bytes) return std::unexpected(bytes.error());
  // The outer result tells of failure, the inner optional of absence.
  if (!*bytes) return std::nullopt;
  return DecodePolicy(**bytes, tree + "/policy.json");
}

}  // namespace publisher
