#pragma once

#include <chrono>
#include <span>
#include <string>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

// Tree upkeep. Every operation here expects the caller to hold the tree's lock.

// Removes the ".publish-<number>" temporaries that interrupted runs left in the tree, its
// blobs/ and its manifests/ folders, once they are older than `grace`. One line per removal.
base::Status RemoveStaleTemporaries(const std::string& tree, std::chrono::nanoseconds grace,
                                    Reporter& out);

// Marks the moment the policy stops naming a manifest (tree-relative path) by setting its
// modification time to now, so that the grace of Prune runs from then. A missing manifest is
// not an error.
base::Status Retire(const std::string& tree, const std::string& manifest);

// Removes what `policy` no longer needs. A manifest is kept when the policy names it, when it
// was modified within `grace` (written, or retired from the policy), or when it holds Android
// content, which no policy names; every kept manifest must decode and validate. A blob is kept
// when a kept manifest lists it, and a chunk index while its blob is kept. Only names of the
// tree's own form are touched: "<sha256>.json" under manifests/, "<sha256>" and
// "<sha256>.chunks" under blobs/. Manifests go before indexes, indexes before blobs, so an
// interrupted prune leaves no manifest pointing at a missing blob, nor an index without its blob.
// One line per removal; one per manifest kept only for its grace, saying until when (UTC) and the
// blobs only it holds back; and a summary with the bytes freed.
base::Status Prune(const std::string& tree, const release::Policy& policy,
                   std::chrono::nanoseconds grace, Reporter& out);

// Prune by several policies at once, keeping what any of them names: a tree whose envelope and
// policy.json disagree serves both to launchers. Each folder is flushed after its removals, the
// manifests' before any blob goes, so that after a power cut no manifest that came back lists a
// blob that did not.
base::Status Prune(const std::string& tree, std::span<const release::Policy> policies,
                   std::chrono::nanoseconds grace, Reporter& out);

}  // namespace publisher
