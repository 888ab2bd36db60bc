#include "internal/release/chunk_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace release {
namespace {

constexpr std::size_t kPriorFixedSize = 8 + 32 + 4;
constexpr std::size_t kTopHashSize = 32;

std::unexpected<base::Error> Bad(std::string_view what) {
  return base::Fail("chunk index: " + std::string(what));
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutHash(std::string& out, const ChunkHash& hash) {
  out.append(reinterpret_cast<const char*>(hash.data()), hash.size());
}
void PutRecord(std::string& out, const Chunk& chunk) {
  Put32(out, chunk.Length);
  PutHash(out, chunk.Hash);
}

// Reads fixed-size fields in order; each caller has made sure the bytes are there.
class Cursor {
 public:
  explicit Cursor(std::span<const char> bytes) : bytes_(bytes) {}

  std::size_t Position() const { return at_; }
  std::size_t Left() const { return bytes_.size() - at_; }

  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::uint64_t U64() { return Little(8); }
  ChunkHash Hash() {
    assert(Left() >= 32);
    ChunkHash hash;
    std::memcpy(hash.data(), bytes_.data() + at_, hash.size());
    at_ += hash.size();
    return hash;
  }
  std::span<const char> Bytes(std::size_t n) {
    assert(Left() >= n);
    at_ += n;
    return bytes_.subspan(at_ - n, n);
  }

 private:
  std::uint64_t Little(std::size_t n) {
    assert(Left() >= n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    }
    at_ += n;
    return v;
  }

  std::span<const char> bytes_;
  std::size_t at_ = 0;
};

struct Head {
  std::uint32_t topSize = 0;
  std::uint64_t blobSize = 0;
  ChunkHash blobSHA256{};
  std::uint32_t chunks = 0;
  std::uint32_t groups = 0;
  std::uint32_t cuts = 0;
  std::uint32_t priors = 0;
};

base::Result<Head> DecodeHead(std::span<const char> bytes) {
  if (bytes.size() < kChunkIndexHeadSize) return Bad("shorter than its head");
  Cursor in(bytes);
  if (std::string_view(in.Bytes(kChunkIndexMagic.size()).data(), kChunkIndexMagic.size()) !=
      kChunkIndexMagic) {
    return Bad("not a chunk index");
  }
  if (std::uint32_t version = in.U32(); version != kChunkIndexVersion) {
    return Bad("version " + std::to_string(version) + " is not supported");
  }
  Head head;
  head.topSize = in.U32();
  head.blobSize = in.U64();
  head.blobSHA256 = in.Hash();
  head.chunks = in.U32();
  head.groups = in.U32();
  head.cuts = in.U32();
  head.priors = in.U32();
  if (head.blobSize > kChunkIndexMostBlob) return Bad("blob size out of bounds");
  if (head.cuts > kChunkIndexMostCuts) return Bad("too many forced cuts");
  if (head.priors > kChunkIndexMostPriors) return Bad("too many prior versions");
  if (head.topSize > kChunkIndexMostTop) return Bad("top size out of bounds");
  // What the counts need at least (each prior's cuts are counted later): the counts are 32-bit,
  // so this cannot overflow.
  std::uint64_t least = kChunkIndexHeadSize + std::uint64_t{8} * head.cuts +
                        std::uint64_t{kPriorFixedSize} * head.priors +
                        std::uint64_t{kChunkGroupSize} * head.groups + kTopHashSize;
  if (head.topSize < least) return Bad("top size does not match its counts");
  return head;
}

// Offsets strictly ascending within (0, size).
bool CutsWithin(const std::vector<std::uint64_t>& cuts, std::uint64_t size) {
  std::uint64_t last = 0;
  for (std::uint64_t c : cuts) {
    if (c <= last || c >= size) return false;
    last = c;
  }
  return true;
}

// `count` offsets from `in`, which must hold them.
std::vector<std::uint64_t> ReadCuts(Cursor& in, std::uint32_t count) {
  std::vector<std::uint64_t> cuts(count);
  for (auto& c : cuts) c = in.U64();
  return cuts;
}

std::vector<std::uint64_t> NormalisedCuts(std::vector<std::uint64_t> cuts, std::uint64_t size) {
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.erase(std::lower_bound(cuts.begin(), cuts.end(), size), cuts.end());
  if (!cuts.empty() && cuts.front() == 0) cuts.erase(cuts.begin());
  return cuts;
}

// A group ends after a chunk whose hash has these bits all set: about one chunk in 128.
bool EndsGroup(const Chunk& chunk) { return (chunk.Hash[0] & 0x7f) == 0x7f; }

}  // namespace

std::uint64_t ChunkIndexTop::TopSize() const {
  std::uint64_t size = kChunkIndexHeadSize + 8 * Cuts.size();
  for (const PriorVersion& p : Priors) size += kPriorFixedSize + 8 * p.Cuts.size();
  return size + kChunkGroupSize * Groups.size() + kTopHashSize;
}

std::uint64_t ChunkIndexTop::IndexSize() const {
  return TopSize() + std::uint64_t{kChunkRecordSize} * ChunkCount;
}

std::pair<std::uint64_t, std::uint64_t> ChunkIndexTop::RecordsRange(std::size_t first,
                                                                    std::size_t end) const {
  assert(first <= end && end <= Groups.size());
  if (first >= end) {
    std::uint64_t at = first < Groups.size()
                           ? TopSize() + std::uint64_t{kChunkRecordSize} * Groups[first].FirstChunk
                           : IndexSize();
    return {at, at};
  }
  const std::uint64_t top = TopSize();
  const ChunkGroup& last = Groups[end - 1];
  return {top + std::uint64_t{kChunkRecordSize} * Groups[first].FirstChunk,
          top + std::uint64_t{kChunkRecordSize} * (std::uint64_t{last.FirstChunk} + last.Chunks)};
}

std::vector<ChunkGroup> GroupChunks(std::span<const Chunk> chunks) {
  std::vector<ChunkGroup> groups;
  std::string records;
  ChunkGroup group;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    if (group.Chunks == 0) {
      group.FirstChunk = static_cast<std::uint32_t>(i);
      group.Offset = chunk.Offset;
      group.Length = 0;
      records.clear();
    }
    ++group.Chunks;
    group.Length += chunk.Length;
    PutRecord(records, chunk);
    if (group.Chunks == kGroupMostChunks || i + 1 == chunks.size() ||
        (group.Chunks >= kGroupMinChunks && EndsGroup(chunk))) {
      group.Hash = HashChunk(records);
      groups.push_back(group);
      group.Chunks = 0;
    }
  }
  return groups;
}

ChunkIndex MakeChunkIndex(std::uint64_t blobSize, const ChunkHash& blobSHA256,
                          std::vector<std::uint64_t> cuts, std::vector<Chunk> chunks,
                          std::vector<PriorVersion> priors) {
  ChunkIndex index;
  ChunkIndexTop& top = index.Top;
  top.BlobSize = blobSize;
  top.BlobSHA256 = blobSHA256;
  top.ChunkCount = static_cast<std::uint32_t>(chunks.size());
  top.Cuts = NormalisedCuts(std::move(cuts), blobSize);
  if (priors.size() > kChunkIndexMostPriors) priors.resize(kChunkIndexMostPriors);
  for (PriorVersion& p : priors) p.Cuts = NormalisedCuts(std::move(p.Cuts), p.Size);
  top.Priors = std::move(priors);
  top.Groups = GroupChunks(chunks);
  // Priors only save bytes, so the last ones give way when the top would pass its bound.
  while (!top.Priors.empty() && top.TopSize() > kChunkIndexMostTop) top.Priors.pop_back();
  index.Chunks = std::move(chunks);
  return index;
}

std::string EncodeChunkIndex(const ChunkIndex& index) {
  const ChunkIndexTop& top = index.Top;
  std::string out;
  out.reserve(static_cast<std::size_t>(top.IndexSize()));
  out.append(kChunkIndexMagic);
  Put32(out, kChunkIndexVersion);
  Put32(out, static_cast<std::uint32_t>(top.TopSize()));
  Put64(out, top.BlobSize);
  PutHash(out, top.BlobSHA256);
  Put32(out, top.ChunkCount);
  Put32(out, static_cast<std::uint32_t>(top.Groups.size()));
  Put32(out, static_cast<std::uint32_t>(top.Cuts.size()));
  Put32(out, static_cast<std::uint32_t>(top.Priors.size()));
  for (std::uint64_t c : top.Cuts) Put64(out, c);
  for (const PriorVersion& p : top.Priors) {
    Put64(out, p.Size);
    PutHash(out, p.SHA256);
    Put32(out, static_cast<std::uint32_t>(p.Cuts.size()));
    for (std::uint64_t c : p.Cuts) Put64(out, c);
  }
  for (const ChunkGroup& g : top.Groups) {
    Put32(out, g.FirstChunk);
    Put32(out, g.Chunks);
    Put64(out, g.Offset);
    Put64(out, g.Length);
    PutHash(out, g.Hash);
  }
  PutHash(out, HashChunk(out));
  for (const Chunk& c : index.Chunks) PutRecord(out, c);
  return out;
}

base::Result<std::uint64_t> ChunkIndexTopSize(std::span<const char> head) {
  auto decoded = DecodeHead(head);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return decoded->topSize;
}

base::Result<ChunkIndexTop> DecodeChunkIndexTop(std::span<const char> bytes) {
  auto head = DecodeHead(bytes);
  if (!head) return std::unexpected(std::move(head).error());
  if (bytes.size() != head->topSize) return Bad("top is not the size its head gives");
  // The hash first: what follows reads only bytes that arrived as they were written.
  if (HashChunk(bytes.first(bytes.size() - kTopHashSize)) !=
      Cursor(bytes.last(kTopHashSize)).Hash()) {
    return Bad("top hash does not match");
  }
  ChunkIndexTop top;
  top.BlobSize = head->blobSize;
  top.BlobSHA256 = head->blobSHA256;
  top.ChunkCount = head->chunks;
  Cursor in(bytes.first(bytes.size() - kTopHashSize));
  in.Bytes(kChunkIndexHeadSize);
  // DecodeHead made sure of the room for the fixed parts, never of the priors' cuts.
  top.Cuts = ReadCuts(in, head->cuts);
  if (!CutsWithin(top.Cuts, top.BlobSize)) return Bad("forced cuts not ascending within the blob");
  const std::uint64_t fixedAfterPriors = std::uint64_t{kChunkGroupSize} * head->groups;
  top.Priors.reserve(head->priors);
  for (std::uint32_t i = 0; i < head->priors; ++i) {
    PriorVersion& p = top.Priors.emplace_back();
    p.Size = in.U64();
    p.SHA256 = in.Hash();
    std::uint32_t count = in.U32();
    std::uint64_t room = in.Left() - fixedAfterPriors - kPriorFixedSize * (head->priors - i - 1);
    if (count > kChunkIndexMostCuts || std::uint64_t{8} * count > room) {
      return Bad("top size does not match its counts");
    }
    if (p.Size > kChunkIndexMostBlob) return Bad("prior version size out of bounds");
    p.Cuts = ReadCuts(in, count);
    if (!CutsWithin(p.Cuts, p.Size)) return Bad("prior version cuts not ascending within it");
  }
  if (in.Left() != fixedAfterPriors) return Bad("top size does not match its counts");
  top.Groups.resize(head->groups);
  std::uint64_t nextChunk = 0;
  std::uint64_t nextOffset = 0;
  for (ChunkGroup& g : top.Groups) {
    g.FirstChunk = in.U32();
    g.Chunks = in.U32();
    g.Offset = in.U64();
    g.Length = in.U64();
    g.Hash = in.Hash();
    if (g.FirstChunk != nextChunk || g.Chunks == 0 || g.Chunks > kGroupMostChunks) {
      return Bad("groups do not cover the chunks");
    }
    if (g.Offset != nextOffset || g.Length < g.Chunks ||
        g.Length > std::uint64_t{kChunkMax} * g.Chunks) {
      return Bad("groups do not cover the blob");
    }
    nextChunk += g.Chunks;
    nextOffset += g.Length;
  }
  if (nextChunk != top.ChunkCount) return Bad("groups do not cover the chunks");
  if (nextOffset != top.BlobSize) return Bad("groups do not cover the blob");
  return top;
}

base::Result<std::vector<Chunk>> DecodeChunkGroups(const ChunkIndexTop& top, std::size_t first,
                                                   std::size_t end, std::span<const char> bytes) {
  if (first > end || end > top.Groups.size()) return Bad("group range out of bounds");
  auto [from, to] = top.RecordsRange(first, end);
  if (bytes.size() != to - from) return Bad("records are not the size their groups give");
  std::vector<Chunk> chunks;
  chunks.reserve(bytes.size() / kChunkRecordSize);
  Cursor in(bytes);
  for (std::size_t i = first; i < end; ++i) {
    const ChunkGroup& g = top.Groups[i];
    if (in.Left() < std::uint64_t{kChunkRecordSize} * g.Chunks) {
      return Bad("records are not the size their groups give");
    }
    std::span<const char> records = in.Bytes(std::size_t{kChunkRecordSize} * g.Chunks);
    if (HashChunk(records) != g.Hash)
      return Bad("group " + std::to_string(i) + " hash does not match");
    Cursor record(records);
    std::uint64_t offset = g.Offset;
    for (std::uint32_t j = 0; j < g.Chunks; ++j) {
      Chunk& c = chunks.emplace_back();
      c.Offset = offset;
      c.Length = record.U32();
      c.Hash = record.Hash();
      if (c.Length == 0 || c.Length > kChunkMax) {
        return Bad("chunk " + std::to_string(g.FirstChunk + j) + " length out of bounds");
      }
      offset += c.Length;
    }
    if (offset - g.Offset != g.Length) {
      return Bad("group " + std::to_string(i) + " chunk lengths do not add up to its length");
    }
  }
  if (in.Left() != 0) return Bad("records are not the size their groups give");
  return chunks;
}

base::Result<ChunkIndex> DecodeChunkIndex(std::span<const char> bytes) {
  auto topSize = ChunkIndexTopSize(bytes);
  if (!topSize) return std::unexpected(std::move(topSize).error());
  if (bytes.size() < *topSize) return Bad("shorter than its top");
  ChunkIndex index;
  auto top = DecodeChunkIndexTop(bytes.first(static_cast<std::size_t>(*topSize)));
  if (!top) return std::unexpected(std::move(top).error());
  index.Top = *std::move(top);
  const std::uint64_t size = index.Top.IndexSize();
  if (bytes.size() < size) return Bad("records cut short");
  if (bytes.size() > size) return Bad("trailing bytes after the records");
  auto chunks = DecodeChunkGroups(index.Top, 0, index.Top.Groups.size(),
                                  bytes.subspan(static_cast<std::size_t>(*topSize)));
  if (!chunks) return std::unexpected(std::move(chunks).error());
  index.Chunks = *std::move(chunks);
  return index;
}

}  // namespace release
