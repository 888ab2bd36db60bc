#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace release {

// The cut rule of chunk indexes, shared by the publisher, which writes an index beside a large
// blob, and the launcher, which cuts the file it already holds the same way to find the chunks it
// need not fetch. Both sides must cut identical bytes identically, so every constant here is part
// of the index format: changing one is a new format version.
inline constexpr std::uint32_t kChunkMin = 16 << 10;
inline constexpr std::uint32_t kChunkAverage = 64 << 10;
inline constexpr std::uint32_t kChunkMax = 256 << 10;

using ChunkHash = std::array<std::uint8_t, 32>;  // SHA-256 of a chunk's bytes

// The SHA-256 of bytes in memory, as a chunk index holds it.
ChunkHash HashChunk(std::span<const char> bytes);

struct Chunk {
  std::uint64_t Offset = 0;  // in the stream it was cut from
  std::uint32_t Length = 0;  // kChunkMin..kChunkMax, except before a forced cut and at the end
  ChunkHash Hash{};

  bool operator==(const Chunk&) const = default;
};

// Finds where the content-defined chunks of a byte stream end (a normalised gear-hash rule: no
// cut before kChunkMin, cuts about every kChunkAverage, always one at kChunkMax), fed piece by
// piece, without hashing them: the rule written once, for Chunker and for callers that hash the
// chunks elsewhere. A cut found in some bytes depends only on those bytes and where the chunk
// began, so content that moves inside a file yields the same chunks once the cuts meet again.
//
// `forced` lists stream offsets, in any order, where a chunk must begin whatever the content
// (the asset starts a studio's pack tool knows, so that an asset that moves keeps its chunks);
// 0, repeats and offsets at or past the end are ignored.
class ChunkCutter {
 public:
  explicit ChunkCutter(std::vector<std::uint64_t> forced = {});

  // The next bytes of the stream: appends to `out` each chunk that ends within them, its hash
  // left zero.
  void Update(std::span<const char> bytes, std::vector<Chunk>& out);
  // Ends the stream: appends the bytes since the last cut, if any, as its last chunk. No Update
  // may follow.
  void Finish(std::vector<Chunk>& out);

  // Bytes of the stream seen, and where the chunk being cut began.
  std::uint64_t Offset() const { return offset_; }
  std::uint64_t Start() const { return start_; }

 private:
  std::size_t Scan(const unsigned char* p, std::size_t n, std::uint64_t length);

  std::vector<std::uint64_t> forced_;  // ascending, each past 0
  std::size_t nextForced_ = 0;         // the first past start_
  std::uint64_t offset_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t gear_ = 0;
  bool finished_ = false;
};

// Cuts a byte stream as ChunkCutter does and hashes each chunk, fed piece by piece so that it
// rides on a read the caller makes anyway.
class Chunker {
 public:
  explicit Chunker(std::vector<std::uint64_t> forced = {});
  ~Chunker();
  Chunker(const Chunker&) = delete;
  Chunker& operator=(const Chunker&) = delete;

  // The next bytes of the stream; the chunks that end within them are appended to Chunks().
  void Update(std::span<const char> bytes);
  // Ends the stream: the bytes since the last cut, if any, make its last chunk. No Update may
  // follow.
  void Finish();

  // The chunks cut so far, in stream order, each starting where the one before ended.
  const std::vector<Chunk>& Chunks() const { return chunks_; }
  std::vector<Chunk> TakeChunks() { return std::move(chunks_); }

 private:
  struct Sha;
  ChunkCutter cutter_;
  std::unique_ptr<Sha> sha_;  // of the chunk being cut, so far
  std::vector<Chunk> chunks_;
};

// The chunks of bytes in memory, in one call.
std::vector<Chunk> CutChunks(std::span<const char> bytes, std::vector<std::uint64_t> forced = {});

}  // namespace release
