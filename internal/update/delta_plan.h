#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"

namespace update {

// The planning half of a delta, without files or network: which chunks of the new content the
// old file holds, and which of the index's record groups are worth fetching.

// The chunks of the file already on disk, found by hash. Holds their list, an index sorted by
// hash (4 bytes a chunk) and the groups they form: about 3 MiB for a 4 GiB file.
class LocalChunks {
 public:
  LocalChunks() = default;
  explicit LocalChunks(std::vector<release::Chunk> chunks);

  // A chunk of the old file with this hash, or null.
  const release::Chunk* Find(const release::ChunkHash& hash) const;
  // The old file's chunks of a group with the same hash, count and length as `group`, or
  // nothing: such a group's records need not be fetched, they are the old group's.
  std::span<const release::Chunk> Group(const release::ChunkGroup& group) const;

 private:
  std::vector<release::Chunk> chunks_;
  std::vector<std::uint32_t> byHash_;        // indices into chunks_, by hash
  std::vector<release::ChunkGroup> groups_;  // by hash
};

// The forced cuts the publisher cut a file of `size` bytes at, as far as the index knows: those
// of its first prior version of that size, else none. A wrong guess only costs bytes.
std::vector<std::uint64_t> PriorCuts(std::span<const release::PriorVersion> priors,
                                     std::uint64_t size);

// Runs [first, end) of adjacent groups whose records must be fetched: those the old file does
// not hold.
std::vector<std::pair<std::size_t, std::size_t>> GroupsToFetch(const release::ChunkIndexTop& top,
                                                               const LocalChunks& local);

// The chunks of the groups the old file holds, rebased to where `group` lies in the new file.
void AppendHeld(const release::ChunkGroup& group, std::span<const release::Chunk> held,
                std::vector<release::Chunk>& out);

// Whether `chunks` follow one another from 0 and end at `size`.
bool Tiles(std::span<const release::Chunk> chunks, std::uint64_t size);

// Bytes of chunks[from..] that the old file does not hold.
std::uint64_t MissingBytes(std::span<const release::Chunk> chunks, std::size_t from,
                           const LocalChunks& local);

// The byte ranges [first, last] of the first `most` runs of adjacent chunks of chunks[from..]
// that the old file does not hold, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> MissingRuns(
    std::span<const release::Chunk> chunks, std::size_t from, const LocalChunks& local,
    std::size_t most);

}  // namespace update
