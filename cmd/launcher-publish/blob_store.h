#pragma once

#include <string>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace publisher {

enum class BlobOutcome { kPresent, kWritten };

// Makes sure `tree`/blobs/<entry.SHA256> holds the content of `source`. A blob already there is
// verified by hashing and rewritten if it is damaged. New content is streamed through a
// temporary beside it, checked against the entry's size and digest (the build must not change
// while it is published), flushed and renamed into place. Bytes read count into `out`'s
// progress.
base::Result<BlobOutcome> StoreBlob(const std::string& tree, const std::string& source,
                                    const release::File& entry, Reporter& out);

}  // namespace publisher
