#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/error.h"
#include "internal/release/chunk_index.h"
#include "internal/release/documents.h"

namespace publisher {

enum class BlobOutcome { kPresent, kWritten };

// What a blob's chunk index is cut with, and, once written, how many chunks it has.
struct IndexRequest {
  std::vector<std::uint64_t> cuts;  // forced, ascending, inside the blob
  std::vector<release::PriorVersion> priors;
  std::size_t chunks = 0;
};

// Makes sure `tree`/blobs/<entry.SHA256> holds the content of `source`. A blob already there is
// verified by hashing and rewritten if it is damaged. New content is streamed through a
// temporary beside it, checked against the entry's size and digest (the build must not change
// while it is published), flushed and renamed into place. Bytes read count into `out`'s
// progress.
//
// With `index`, the blob's chunk index is then written (atomically, over any there) to
// blobs/<entry.SHA256>.chunks, its chunks cut on the read that verifies or copies the blob, so
// that indexing costs no read of its own.
base::Result<BlobOutcome> StoreBlob(const std::string& tree, const std::string& source,
                                    const release::File& entry, Reporter& out,
                                    IndexRequest* index = nullptr);

}  // namespace publisher
