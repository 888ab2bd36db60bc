/*
 * Stores one file's content under its SHA-256 name, so files with equal content share a blob. The
 * blob already there is read first, and the source is opened only when that check fails. The copy
 * is hashed as it is written, and the result must match the entry before it gets its final name.
 */
#include "cmd/launcher-publish/blob_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/hash.h"
#include "internal/fs/regular_file.h"
#include "internal/fs/sync.h"

namespace publisher {
namespace {

// A missing, unreadable or wrong blob all give false, and the caller then writes it anew.
bool BlobIntact(const std::string& path, const release::File& entry, Reporter& out) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return false;
  base::FdReader file(fd->Get());
  MeteredReader in(file, out, entry.Path.view());
  auto h = fs::Hash(in);
  return !h.err && h.size == entry.Size && h.digest == entry.SHA256;
}

}  // namespace

base::Result<BlobOutcome> StoreBlob(const std::string& tree, const std::string& source,
                                    const release::File& entry, Reporter& out) {
  std::string dir = tree + "/blobs";
  std::string blob = dir + "/" + entry.SHA256;
  if (BlobIntact(blob, entry, out)) return BlobOutcome::kPresent;
  RETURN_IF_ERROR(fs::MakeDirs(dir));

  auto in = fs::OpenRegularForReading(source);
  if (!in) return base::FailWrap("open " + source, in.error());
  // Created in the blob's own directory, since a rename cannot cross file systems.
  auto temporary = fs::TemporaryFile::Create(dir);
  if (!temporary) return std::unexpected(temporary.error());

  base::FdReader file(in->Get());
  MeteredReader reader(file, out, entry.Path.view());
  auto h = fs::copyHashed(temporary->Fd(), reader);
  // A full tree is the tree's problem, not the build's: each error names the file it concerns.
  if (h.err) return base::FailWrap(h.writing ? "write " + blob : "read " + source, *h.err);
  // Returning here skips Commit, so mismatched content never appears under the digest's name.
  if (h.size != entry.Size || h.digest != entry.SHA256) {
    return base::Fail(source + ": changed while it was being published");
  }
  RETURN_IF_ERROR(temporary->Commit(blob, 0644));
  return BlobOutcome::kWritten;
}

}  // namespace publisher
