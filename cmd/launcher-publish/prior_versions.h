#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/release/chunk_index.h"

namespace publisher {

// The versions of files that came before, as the tree's manifests list them: what a launcher
// updating to a new release may hold at a path, so that the new chunk index can tell it how
// that version was cut.
class PriorVersions {
 public:
  // Reads the tree's manifests (those that do not decode or validate are passed over), keeping
  // the versions of `paths` only, in the order a launcher most likely holds them: the manifest
  // `current` first (tree-relative; the release the target publishes now, empty for none), then
  // the others by modification time, newest first.
  static base::Result<PriorVersions> Load(const std::string& tree, const std::string& current,
                                          const std::set<std::string, std::less<>>& paths);

  // For the new blob `digest` at `paths`: the other versions of those paths whose index in the
  // tree decodes, names that version and has forced cuts (a version cut without any needs no
  // prior: a launcher cuts an unknown file that way), each once, at most kChunkIndexMostPriors,
  // in the order above.
  std::vector<release::PriorVersion> For(std::span<const std::string_view> paths,
                                         std::string_view digest) const;

 private:
  struct Version {
    std::string digest;
    std::int64_t size = 0;
  };
  std::string tree_;
  std::map<std::string, std::vector<Version>, std::less<>> versions_;
};

}  // namespace publisher
