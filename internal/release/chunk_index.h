#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/release/chunking.h"

namespace release {

// The chunk index of a large blob, "blobs/<sha256>.chunks" beside "blobs/<sha256>": where the
// blob's content-defined chunks lie and the SHA-256 of each, so that a launcher holding an older
// version of the file fetches only the chunks it lacks, with range requests on plain static
// files. The index is not named by any signed or checked document: a launcher trusts nothing in
// it beyond what it verifies (each chunk against its hash, the assembled file against the
// manifest's size and digest), and anything wrong costs at most a whole-file download.
//
// Two levels. The top (a fixed head, the blob's forced cuts, the prior versions and the group
// table) is small; the chunk records follow, 36 bytes each, in groups whose boundaries are
// content-defined over the chunks' hashes, each group with a hash of its records. A launcher
// that cut its old file into the same groups fetches the top and only the records of groups it
// does not hold, so a localised change costs a few KiB of index.
//
// Layout, all integers little-endian, every field checked on decode:
//   head (kChunkIndexHeadSize bytes): magic "TMBCHNKS", version u32 (1), top size u32 (bytes
//     from the index's start to the first chunk record), blob size u64, blob SHA-256 (32),
//     chunk count u32, group count u32, forced cut count u32, prior count u32
//   forced cuts: u64 each, ascending, each in (0, blob size)
//   priors: size u64, SHA-256 (32), cut count u32, then u64 cuts, ascending, each in (0, size)
//   groups: first chunk u32, chunk count u32, offset u64, length u64, records' SHA-256 (32)
//   top's SHA-256 (32): of every byte before it, so a torn or mangled top is refused whole
//   chunk records: length u32, SHA-256 (32); a chunk's offset is its group's offset plus the
//     lengths before it in the group

inline constexpr std::string_view kChunkIndexMagic = "TMBCHNKS";
inline constexpr std::uint32_t kChunkIndexVersion = 1;
inline constexpr std::size_t kChunkIndexHeadSize = 8 + 4 + 4 + 8 + 32 + 4 + 4 + 4 + 4;
inline constexpr std::size_t kChunkRecordSize = 4 + 32;
inline constexpr std::size_t kChunkGroupSize = 4 + 4 + 8 + 8 + 32;
// Bounds on what a decoder accepts, so that a hostile index costs bounded memory and time: a
// 1 TiB blob, 2^20 forced cuts, 16 priors of as many cuts, and a top of at most 16 MiB.
inline constexpr std::uint64_t kChunkIndexMostBlob = std::uint64_t{1} << 40;
inline constexpr std::uint32_t kChunkIndexMostCuts = 1 << 20;
inline constexpr std::uint32_t kChunkIndexMostPriors = 16;
inline constexpr std::uint32_t kChunkIndexMostTop = 16 << 20;
// Chunks per group: groups end where a chunk's hash says so, within these bounds.
inline constexpr std::uint32_t kGroupMinChunks = 16;
inline constexpr std::uint32_t kGroupMostChunks = 512;

// A version of the file that came before, as the publisher found it in the tree: a launcher whose
// file has this size cuts it at these forced cuts, as that version's own index did.
struct PriorVersion {
  std::uint64_t Size = 0;
  ChunkHash SHA256{};
  std::vector<std::uint64_t> Cuts;

  bool operator==(const PriorVersion&) const = default;
};

struct ChunkGroup {
  std::uint32_t FirstChunk = 0;
  std::uint32_t Chunks = 0;
  std::uint64_t Offset = 0;  // of its first chunk in the blob
  std::uint64_t Length = 0;  // bytes its chunks cover
  ChunkHash Hash{};          // SHA-256 of its chunk records as encoded

  bool operator==(const ChunkGroup&) const = default;
};

// Everything but the chunk records: what one small request brings.
struct ChunkIndexTop {
  std::uint64_t BlobSize = 0;
  ChunkHash BlobSHA256{};
  std::uint32_t ChunkCount = 0;
  std::vector<std::uint64_t> Cuts;  // the blob's own forced cuts
  std::vector<PriorVersion> Priors;
  std::vector<ChunkGroup> Groups;

  // Bytes before the first chunk record, and of the whole index.
  std::uint64_t TopSize() const;
  std::uint64_t IndexSize() const;
  // The byte range [first, end) of the index that holds the records of groups [first, end).
  std::pair<std::uint64_t, std::uint64_t> RecordsRange(std::size_t first, std::size_t end) const;

  bool operator==(const ChunkIndexTop&) const = default;
};

struct ChunkIndex {
  ChunkIndexTop Top;
  std::vector<Chunk> Chunks;  // all of them, in blob order, offsets filled in

  bool operator==(const ChunkIndex&) const = default;
};

// Groups chunks by the content-defined rule (a group ends after a chunk whose hash marks an end,
// once it holds kGroupMinChunks, and always at kGroupMostChunks or the last chunk), each with the
// hash of its records. The same chunks give the same groups, wherever they lie.
std::vector<ChunkGroup> GroupChunks(std::span<const Chunk> chunks);

// The index of a blob whose chunks (cut with `cuts` forced) and digest are known. The cuts, and
// each prior's, are sorted, rid of repeats and kept within (0, size), as a decoder demands; past
// kChunkIndexMostPriors priors are dropped, and the last ones give way while the top would pass
// kChunkIndexMostTop. The blob's own cuts are kept whole: at most kChunkIndexMostCuts of them.
ChunkIndex MakeChunkIndex(std::uint64_t blobSize, const ChunkHash& blobSHA256,
                          std::vector<std::uint64_t> cuts, std::vector<Chunk> chunks,
                          std::vector<PriorVersion> priors);

std::string EncodeChunkIndex(const ChunkIndex& index);

// The top size that the head at the start of `head` announces, for a reader that fetched a
// prefix of the index and must know whether it holds the whole top; needs kChunkIndexHeadSize
// bytes. Fails on a wrong magic, version or a size beyond the bounds.
base::Result<std::uint64_t> ChunkIndexTopSize(std::span<const char> head);
// The top from exactly its bytes (TopSize() of them), every field and the top's hash checked.
base::Result<ChunkIndexTop> DecodeChunkIndexTop(std::span<const char> bytes);
// The chunk records of groups [first, end) from exactly the bytes RecordsRange names: each
// group's hash checked, the lengths adding up to each group's length; offsets filled in.
base::Result<std::vector<Chunk>> DecodeChunkGroups(const ChunkIndexTop& top, std::size_t first,
                                                   std::size_t end, std::span<const char> bytes);
// A whole index: its top, then every group; nothing may follow.
base::Result<ChunkIndex> DecodeChunkIndex(std::span<const char> bytes);

}  // namespace release
