/*
 * Reads, checks and writes the chunk index files that stand beside blobs. A read takes either the
 * whole file, bounded by the largest size an index can have, or just the top, whose own head tells
 * how long it is. Both forms then go to the release decoders, and IndexMismatch compares the
 * decoded top with the blob it should describe.
 */
#include "cmd/launcher-publish/chunk_index_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/base/io.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/regular_file.h"
#include "internal/release/digest_bytes.h"
#include "internal/release/documents.h"
#include "internal/release/limits.h"

namespace publisher {
namespace {

// The largest index a file of a release can have: its top at the bound, and a record for each
// chunk of the smallest length, plus one for every forced cut that shortens a chunk.
constexpr std::uint64_t kMostIndexBytes =
    release::kChunkIndexMostTop +
    (static_cast<std::uint64_t>(release::kMaxFileSize) / release::kChunkMin +
     release::kChunkIndexMostCuts + 1) *
        release::kChunkRecordSize;

// Fills `bytes` from `from` on with the next bytes of `in`; fails on a short file.
base::Status ReadExactly(base::Reader& in, std::string& bytes, std::size_t from) {
  // `got` counts from `from`, not from the start: with `from` 16 and 10 bytes read, the error
  // names byte 26.
  auto got = base::ReadFull(in, std::span(bytes).subspan(from));
  if (!got) return std::unexpected(got.error());
  if (from + *got < bytes.size()) {
    return base::Fail("ends at byte " + std::to_string(from + *got) + ", inside its top");
  }
  return {};
}

}  // namespace

std::string ChunkIndexName(std::string_view digest) {
  return std::string(digest) + std::string(kChunkIndexSuffix);
}

std::optional<std::string_view> IndexedDigest(std::string_view name) {
  if (!name.ends_with(kChunkIndexSuffix)) return std::nullopt;
  name.remove_suffix(kChunkIndexSuffix.size());
  // The suffix alone is not enough: what precedes it must be a digest. The result is a view into
  // the caller's text and lives no longer than that.
  if (!release::DigestOK(name)) return std::nullopt;
  return name;
}

std::string CountIndexes(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " chunk index" : " chunk indexes");
}

base::Result<release::ChunkIndex> ReadChunkIndex(const std::string& path) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0) return std::unexpected(base::Error::FromErrno(errno));
  // Checked before the buffer below is allocated, so a huge file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > kMostIndexBytes) {
    return base::Fail(std::to_string(st.st_size) + " bytes, more than any index can have");
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  base::FdReader in(fd->Get());
  RETURN_IF_ERROR(ReadExactly(in, bytes, 0));
  // One byte past the size fstat gave must hit the end of the file; a file that shrank is caught
  // by ReadExactly instead.
  char extra;
  auto more = in.Read(std::span(&extra, 1));
  if (!more) return std::unexpected(more.error());
  if (*more != 0) return base::Fail("grew while it was read");
  return release::DecodeChunkIndex(bytes);
}

base::Result<release::ChunkIndexTop> ReadChunkIndexTop(const std::string& path) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return std::unexpected(fd.error());
  base::FdReader in(fd->Get());
  std::string bytes(release::kChunkIndexHeadSize, '\0');
  RETURN_IF_ERROR(ReadExactly(in, bytes, 0));
  auto topSize = release::ChunkIndexTopSize(bytes);
  if (!topSize) return std::unexpected(topSize.error());
  // Keeps the resize from cutting into the head, which would leave the second read starting past
  // the end of `bytes`. A top of exactly the head's size passes and reads nothing more.
  if (*topSize < bytes.size()) return base::Fail("its top is shorter than its head");
  bytes.resize(static_cast<std::size_t>(*topSize));
  RETURN_IF_ERROR(ReadExactly(in, bytes, release::kChunkIndexHeadSize));
  return release::DecodeChunkIndexTop(bytes);
}

std::string IndexMismatch(const release::ChunkIndexTop& top, std::string_view digest,
                          std::int64_t size) {
  // The digest is compared first, so an index of another blob is reported as such even when the
  // sizes differ too.
  if (std::string named = release::DigestText(top.BlobSHA256); named != digest) {
    return "names another blob (SHA-256 " + named + ")";
  }
  if (top.BlobSize != static_cast<std::uint64_t>(size)) {
    return "names a blob of " + std::to_string(top.BlobSize) + " bytes; the blob has " +
           std::to_string(size);
  }
  return "";
}

bool IndexSound(const std::string& path, std::string_view digest, std::int64_t size) {
  // A file that cannot be opened, read or decoded is as unsound as one naming another blob; the
  // reason is dropped.
  auto index = ReadChunkIndex(path);
  return index && IndexMismatch(index->Top, digest, size).empty();
}

base::Status WriteChunkIndex(const std::string& path, std::string_view digest, std::int64_t size,
                             std::vector<std::uint64_t> cuts, std::vector<release::Chunk> chunks,
                             std::vector<release::PriorVersion> priors) {
  auto hash = release::DigestBytes(digest);
  if (!hash) return base::Fail(path + ": not the index of a digest");
  release::ChunkIndex index =
      release::MakeChunkIndex(static_cast<std::uint64_t>(size), *hash, std::move(cuts),
                              std::move(chunks), std::move(priors));
  return fs::AtomicFile(path, release::EncodeChunkIndex(index), 0644);
}

}  // namespace publisher
