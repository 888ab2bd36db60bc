#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace deltabench {

// What a launcher following the index design would need for one update, worked out in process
// from both files: the chunks of the new file it does not hold (adjacent ones merged into
// ranges), and the index it must read to learn that (its first 64 KiB, the rest of the top if
// longer, and the records of the groups its old file does not share, adjacent groups merged),
// and the requests it takes from a host that answers many ranges in one request.
// The measured launcher is set against it, so a figure that misses its goal says whether the
// plan or its carrying out is at fault.
struct DeltaModel {
  std::uint64_t newChunks = 0;
  std::uint64_t missingChunks = 0;
  std::uint64_t missingBytes = 0;
  std::uint64_t chunkRanges = 0;
  std::uint64_t topBytes = 0;
  std::uint64_t indexBytes = 0;  // the whole index
  std::uint64_t groups = 0;
  std::uint64_t missingGroups = 0;
  std::uint64_t indexFetched = 0;  // the first range, the rest of the top, the records needed
  std::uint64_t recordRanges = 0;
  std::uint64_t requests = 0;  // for the index and the chunks
  std::uint64_t bytes = 0;     // indexFetched + missingBytes
  bool wholeFile = false;      // the plan needs more than half the file
  // How the published index compares (when there is one): whether its chunks are the ones cut
  // here, and whether a prior of the old file's size carries the old file's cuts.
  bool published = false;
  bool sameChunks = false;
  bool priorFound = false;
  std::uint64_t priors = 0;
};

// `oldCuts` and `newCuts` are each file's forced cuts (its pack tool's asset starts);
// `publishedIndex` is the publisher's index of the new file, or empty when it wrote none.
base::Result<DeltaModel> ModelDelta(const std::string& oldPath,
                                    const std::vector<std::uint64_t>& oldCuts,
                                    const std::string& newPath,
                                    const std::vector<std::uint64_t>& newCuts,
                                    const std::string& publishedIndex);

// The offsets of a cut hints file ("<offset> <path>" lines), ascending.
base::Result<std::vector<std::uint64_t>> ReadHints(const std::string& path);

}  // namespace deltabench
