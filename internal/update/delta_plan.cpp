/*
 * Compares the new file's chunk index with the chunks of the old file to decide what must be
 * fetched. LocalChunks sorts its lookup tables once, and the free functions only query it. Record
 * groups come first: GroupsToFetch names the ones to request, and AppendHeld rebuilds the others
 * from old chunks. Over the resulting chunk list, MissingBytes and MissingRuns then measure and
 * locate the content to fetch.
 */
#include "internal/update/delta_plan.h"

#include <algorithm>

namespace update {

using release::Chunk;
using release::ChunkGroup;
using release::ChunkHash;

LocalChunks::LocalChunks(std::vector<Chunk> chunks)
    : chunks_(std::move(chunks)), groups_(release::GroupChunks(chunks_)) {
  // The list itself stays in file order, because FirstChunk in each group counts positions in it;
  // only the indices and the groups are sorted.
  byHash_.resize(chunks_.size());
  for (std::size_t i = 0; i < chunks_.size(); ++i) byHash_[i] = static_cast<std::uint32_t>(i);
  std::ranges::sort(byHash_, {},
                    [this](std::uint32_t i) -> const ChunkHash& { return chunks_[i].Hash; });
  std::ranges::sort(groups_, {}, &ChunkGroup::Hash);
}

const Chunk* LocalChunks::Find(const ChunkHash& hash) const {
  auto it = std::ranges::lower_bound(
      byHash_, hash, {}, [this](std::uint32_t i) -> const ChunkHash& { return chunks_[i].Hash; });
  // When several chunks share a hash, the first in the index's order is returned. The pointer
  // leads into chunks_, so it must not outlive this object.
  return it != byHash_.end() && chunks_[*it].Hash == hash ? &chunks_[*it] : nullptr;
}

std::span<const Chunk> LocalChunks::Group(const ChunkGroup& group) const {
  auto it = std::ranges::lower_bound(groups_, group.Hash, {}, &ChunkGroup::Hash);
  // lower_bound may stop at a larger hash or at the end, so the hash is compared again.
  if (it == groups_.end() || it->Hash != group.Hash || it->Chunks != group.Chunks ||
      it->Length != group.Length) {
    return {};
  }
  return std::span<const Chunk>(chunks_).subspan(it->FirstChunk, it->Chunks);
}

std::vector<std::uint64_t> PriorCuts(std::span<const release::PriorVersion> priors,
                                     std::uint64_t size) {
  for (const auto& prior : priors) {
    if (prior.Size == size) return prior.Cuts;
  }
  return {};
}

std::vector<std::pair<std::size_t, std::size_t>> GroupsToFetch(const release::ChunkIndexTop& top,
                                                               const LocalChunks& local) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < top.Groups.size(); ++i) {
    if (!local.Group(top.Groups[i]).empty()) continue;
    // With groups 3, 4 and 6 not held, the runs are {3, 5} and {6, 7}.
    if (!runs.empty() && runs.back().second == i) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

void AppendHeld(const ChunkGroup& group, std::span<const Chunk> held, std::vector<Chunk>& out) {
  std::uint64_t offset = group.Offset;
  for (const Chunk& c : held) {
    // Only length and hash carry over; the old offset is replaced. Lengths 10 and 20 in a group at
    // 500 give offsets 500 and 510.
    out.push_back(Chunk{offset, c.Length, c.Hash});
    offset += c.Length;
  }
}

bool Tiles(std::span<const Chunk> chunks, std::uint64_t size) {
  std::uint64_t at = 0;
  for (const Chunk& c : chunks) {
    // Gaps, overlaps and empty chunks all fail here. An empty list tiles only size 0.
    if (c.Offset != at || c.Length == 0) return false;
    at += c.Length;
  }
  return at == size;
}

std::uint64_t MissingBytes(std::span<const Chunk> chunks, std::size_t from,
                           const LocalChunks& local) {
  std::uint64_t missing = 0;
  for (std::size_t i = from; i < chunks.size(); ++i) {
    // A missing hash that occurs twice counts twice.
    if (!local.Find(chunks[i].Hash)) missing += chunks[i].Length;
  }
  return missing;
}

std::vector<std::pair<std::int64_t, std::int64_t>> MissingRuns(std::span<const Chunk> chunks,
                                                               std::size_t from,
                                                               const LocalChunks& local,
                                                               std::size_t most) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  bool open = false;
  for (std::size_t i = from; i < chunks.size(); ++i) {
    const bool missing = !local.Find(chunks[i].Hash);
    if (missing && open) {
      // The end is inclusive: missing chunks at 0 and 10, of lengths 10 and 20, give [0, 29].
      // Extending a run this way relies on the chunks lying end to end.
      runs.back().second = static_cast<std::int64_t>(chunks[i].Offset + chunks[i].Length) - 1;
    } else if (missing) {
      // The limit is tested only when a new run would open, so the last one allowed still grows to
      // its full length.
      if (runs.size() == most) break;
      runs.emplace_back(static_cast<std::int64_t>(chunks[i].Offset),
                        static_cast<std::int64_t>(chunks[i].Offset + chunks[i].Length) - 1);
    }
    open = missing;
  }
  return runs;
}

}  // namespace update
