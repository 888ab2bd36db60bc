/*
 * Puts one file of a build into the tree under its digest, by verifying the blob already there or
 * by streaming the source through a temporary. Both routes read through the same chain, descriptor
 * to meter to chunker to hash, so progress and chunk cutting ride on a read made anyway. The
 * chunker is shared between the two routes and must start afresh for each. An index is written
 * last, from the chunks of the read that succeeded.
 */
#include "cmd/launcher-publish/blob_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/hash.h"
#include "internal/fs/regular_file.h"
#include "internal/fs/sync.h"
#include "internal/release/chunking.h"

namespace publisher {
namespace {

// A fresh chunker for each read of the blob, when an index is to be cut.
void Restart(std::optional<release::Chunker>& chunker, const IndexRequest* index) {
  chunker.reset();
  if (index != nullptr) chunker.emplace(index->cuts);
}

release::Chunker* Pointer(std::optional<release::Chunker>& chunker) {
  return chunker ? &*chunker : nullptr;
}

// A blob that cannot be opened counts as damaged, so a missing one takes the same path to being
// written.
bool BlobIntact(const std::string& path, const release::File& entry, Reporter& out,
                release::Chunker* chunker) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return false;
  base::FdReader file(fd->Get());
  MeteredReader metered(file, out, entry.Path.view());
  ChunkingReader in(metered, chunker);
  auto h = fs::Hash(in);
  return !h.err && h.size == entry.Size && h.digest == entry.SHA256;
}

base::Status WriteIndex(const std::string& blob, const release::File& entry, IndexRequest& index,
                        release::Chunker& chunker) {
  chunker.Finish();
  std::vector<release::Chunk> chunks = chunker.TakeChunks();
  // Counted before the next statement moves the chunks away.
  index.chunks = chunks.size();
  return WriteChunkIndex(blob + std::string(kChunkIndexSuffix), entry.SHA256.view(), entry.Size,
                         index.cuts, std::move(chunks), index.priors);
}

}  // namespace

base::Result<BlobOutcome> StoreBlob(const std::string& tree, const std::string& source,
                                    const release::File& entry, Reporter& out,
                                    IndexRequest* index) {
  std::string dir = tree + "/blobs";
  std::string blob = dir + "/" + entry.SHA256;
  std::optional<release::Chunker> chunker;
  Restart(chunker, index);
  if (BlobIntact(blob, entry, out, Pointer(chunker))) {
    if (index) RETURN_IF_ERROR(WriteIndex(blob, entry, *index, *chunker));
    return BlobOutcome::kPresent;
  }
  RETURN_IF_ERROR(fs::MakeDirs(dir));

  auto in = fs::OpenRegularForReading(source);
  if (!in) return base::FailWrap("open " + source, in.error());
  auto temporary = fs::TemporaryFile::Create(dir);
  if (!temporary) return std::unexpected(temporary.error());

  base::FdReader file(in->Get());
  MeteredReader metered(file, out, entry.Path.view());
  // A failed check may already have fed the old blob's bytes to the chunker; without a fresh one
  // they would run into the chunks of the new content.
  Restart(chunker, index);
  ChunkingReader reader(metered, Pointer(chunker));
  auto h = fs::copyHashed(temporary->Fd(), reader);
  // A full tree is the tree's problem, not the build's: each error names the file it concerns.
  if (h.err) return base::FailWrap(h.writing ? "write " + blob : "read " + source, *h.err);
  // The digest is of the bytes just copied and is compared before Commit, so content that does not
  // match never gets the blob's name.
  if (h.size != entry.Size || h.digest != entry.SHA256) {
    return base::Fail(source + ": changed while it was being published");
  }
  RETURN_IF_ERROR(temporary->Commit(blob, 0644));
  // After the blob: an index never stands in the tree without the content it describes.
  if (index) RETURN_IF_ERROR(WriteIndex(blob, entry, *index, *chunker));
  return BlobOutcome::kWritten;
}

}  // namespace publisher
