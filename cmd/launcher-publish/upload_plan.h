#pragma once

#include <string>
#include <vector>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/error.h"

namespace publisher {

// What an upload of a tree to a remote that serves launchers sends and removes.
struct UploadPlan {
  // Tree-relative names, in the order they must go up: blobs (each with its chunk index when
  // the tree has one), then manifests, then policy.signed.json when the tree has one, then
  // policy.json.
  std::vector<std::string> send;
  // Remote names under blobs/ and manifests/ that no policy now served or about to be served
  // still needs.
  std::vector<std::string> remove;
};

// What the remote holds now: copies of its policy.json and policy.signed.json, when it has them,
// and of those of its manifests that the tree lacks, in `served` (laid out as a tree), and the
// names of its files under blobs/ and manifests/.
struct ServedState {
  std::string served;
  std::vector<std::string> files;
};

// Plans the upload of `tree` over what a remote serves. Only content the tree's manifests list
// goes up (with the manifests that decode and carry their own digest as name, and the policy
// documents): stray files in the tree stay behind. A remote file is removed only when neither
// the tree's documents nor the remote's current policy (nor the policy inside its envelope) name
// it (a chunk index counts as its blob); when a manifest the remote names cannot be read,
// nothing is removed. Both of the remote's
// documents count, as signed and unsigned launchers each follow one.
//
// Refused, unless `force`: an envelope in the tree with a lower serial than the remote's (signed
// launchers that saw the remote's would refuse the tree's as a replay), and a tree without an
// envelope over a remote that has one (signed launchers would stay on the remote's release).
// With `force` each becomes a warning line on `out`, and the remote's envelope, which a tree
// without one leaves in place, keeps protecting what it names.
base::Result<UploadPlan> PlanUpload(const std::string& tree, const ServedState& remote, bool force,
                                    Reporter& out);

// PlanUpload for scripts/upload-release, through files of the folder `dir`: the remote's copies
// under served/, its file names one a line in remote-files; the plan goes to send and remove,
// one name a line.
base::Status WriteUploadPlan(const std::string& tree, const std::string& dir, bool force,
                             Reporter& out);

}  // namespace publisher
