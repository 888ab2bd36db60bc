#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/error.h"

namespace publisher {

// Blobs of at least this many bytes get a chunk index unless the studio says otherwise: below
// it, a changed file is cheap enough to fetch whole.
inline constexpr std::int64_t kDefaultChunkMinSize = std::int64_t{16} << 20;

struct PublishRequest {
  std::string from;  // the build folder; empty for a change of the policy alone
  std::string to;    // the release service tree
  std::string version;
  std::string target;         // a target name, or "android-content" (manifest only, no policy)
  std::string clientVersion;  // empty when the client carries the release's own version
  std::vector<std::string> withdraw;                 // versions no longer allowed to play
  std::optional<std::vector<std::string>> messages;  // replaces the service's messages when set
  std::int64_t keep = 0;  // at most this many supported versions for the target; 0: no bound
  std::vector<std::string> exclude;  // build-relative patterns left out of the release
  std::string messagesFile;          // where the messages came from, named in problems
  bool prune = false;                // remove what the policy no longer needs, afterwards
  std::chrono::nanoseconds grace = std::chrono::hours(24);
  // Ed25519 private keys (PEM files) that sign the policy into policy.signed.json, and the
  // envelope's expiry (a duration from now or an RFC 3339 UTC time; empty: never).
  std::vector<std::string> signKeys;
  std::string expires;
  std::int64_t serial = 0;  // the envelope's serial when set; 0: the one after the tree's
  // The channel the signed policy is for; empty: the one the tree's envelope records, or "live"
  // for a tree signed for the first time.
  std::string channel;
  // Judge and hash the build, say what would change, and write nothing (not even the lock).
  bool dryRun = false;
  // Blobs of at least this many bytes get a chunk index beside them; 0: none do.
  std::int64_t chunkMinSize = kDefaultChunkMinSize;
  // A file of "<offset> <path>" lines where chunks must begin (ParseCutHints); empty: none.
  std::string cutHints;
};

// Publishes a build into a release service tree: every distinct content once under blobs/, the
// manifest under manifests/<its own sha256>.json, and policy.json last, so a launcher never sees
// a policy that points at content not yet in place. With signing keys, policy.signed.json is
// written just before policy.json; a tree that has one is not published into without keys. The
// change starts from the tree's policy as LoadTreePolicy finds it, so a policy.json left behind
// its envelope by an interrupted run is brought level rather than signed over the newer one.
//
// The whole request is judged before anything is read or written: the build's names, sizes and
// client, the version texts, and the change to the policy; every problem found (up to 20
// listed) comes back in one refusal and the tree is left as it was. Holds the tree's directory
// lock from the first write to the end. Notes, the written documents, the files added, changed
// and removed against the target's current release with their sizes, and a closing summary go
// to `out` as lines; hashing and copying report byte progress. With dryRun, the judging, the
// hashing and the lines on what would change, then nothing more.
//
// Each distinct content of at least chunkMinSize bytes gets its chunk index,
// blobs/<sha256>.chunks, unless a sound one is there: cut at the hints of its path, on the read
// that stores the blob, and naming as priors the versions of its path that the tree's manifests
// list and whose indexes have forced cuts. A line names each index written.
base::Status PublishRelease(const PublishRequest& request, Reporter& out);

// Changes the tree's policy alone (messages, withdrawals, the -keep bound), judged and
// refused as PublishRelease does, written atomically under the lock; nothing is hashed.
base::Status AmendPolicy(const PublishRequest& request, Reporter& out);

// Takes the lock, removes stale temporaries and prunes by the tree's policies: policy.json's
// and, when it differs, the envelope's.
base::Status PruneTree(const PublishRequest& request, Reporter& out);

}  // namespace publisher
