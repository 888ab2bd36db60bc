#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"

namespace publisher {

// The chunk index of a blob in the tree: "blobs/<sha256>.chunks" beside "blobs/<sha256>".

inline constexpr std::string_view kChunkIndexSuffix = ".chunks";

// "<digest>.chunks".
std::string ChunkIndexName(std::string_view digest);
// The digest an index's file name carries, when the name has the form "<sha256>.chunks".
std::optional<std::string_view> IndexedDigest(std::string_view name);

// "1 chunk index", "2 chunk indexes".
std::string CountIndexes(std::size_t n);

// The whole index in the file at `path`, decoded and every field checked; a file larger than
// any index of a release's file can be is refused unread.
base::Result<release::ChunkIndex> ReadChunkIndex(const std::string& path);
// Only the top of the index at `path`: its first bytes, as a launcher fetches them.
base::Result<release::ChunkIndexTop> ReadChunkIndexTop(const std::string& path);

// A fault of `top` as the index of the blob `digest` of `size` bytes, or an empty text.
std::string IndexMismatch(const release::ChunkIndexTop& top, std::string_view digest,
                          std::int64_t size);

// True when `path` holds an index that decodes and names the blob `digest` of `size` bytes: one
// the publisher keeps rather than writes again.
bool IndexSound(const std::string& path, std::string_view digest, std::int64_t size);

// The index of a blob whose chunks were cut with `cuts` forced, encoded and written atomically
// to `path`.
base::Status WriteChunkIndex(const std::string& path, std::string_view digest, std::int64_t size,
                             std::vector<std::uint64_t> cuts, std::vector<release::Chunk> chunks,
                             std::vector<release::PriorVersion> priors);

// Hands every byte read through it to a chunker too, so that chunking rides on a read made
// anyway. Without a chunker it only passes reads on.
class ChunkingReader final : public base::Reader {
 public:
  ChunkingReader(base::Reader& in, release::Chunker* chunker) : in_(in), chunker_(chunker) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    auto n = in_.Read(buffer);
    if (chunker_ != nullptr && n && *n > 0) chunker_->Update(buffer.first(*n));
    return n;
  }

 private:
  base::Reader& in_;
  release::Chunker* chunker_;
};

}  // namespace publisher
