#pragma once

#include <array>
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

struct Chunk {
  std::uint64_t Offset = 0;  // in the stream it was cut from
  std::uint32_t Length = 0;  // kChunkMin..kChunkMax, except before a forced cut and at the end
  ChunkHash Hash{};

  bool operator==(const Chunk&) const = default;
};

// Cuts a byte stream into content-defined chunks (a normalised gear-hash rule: no cut before
// kChunkMin, cuts about every kChunkAverage, always one at kChunkMax) and hashes each chunk, fed
// piece by piece so that it rides on a read the caller makes anyway. A cut found in some bytes
// depends only on those bytes and where the chunk began, so content that moves inside a file
// yields the same chunks once the cuts meet again.
//
// `forced` lists stream offsets, ascending, where a chunk must begin whatever the content (the
// asset starts a studio's pack tool knows, so that an asset that moves keeps its chunks); 0,
// repeats and offsets at or past the end are ignored.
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
  struct State;
  std::unique_ptr<State> state_;
  std::vector<Chunk> chunks_;
};

// The chunks of bytes in memory, in one call.
std::vector<Chunk> CutChunks(std::span<const char> bytes, std::vector<std::uint64_t> forced = {});

}  // namespace release
