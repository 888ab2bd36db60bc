#include "internal/release/parallel_chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace release {
namespace {

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = gen();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

// Feeds `bytes` as a read loop would, at most `piece` bytes a read (0: as much as the buffer
// takes).
std::vector<Chunk> CutParallel(std::string_view bytes, std::vector<std::uint64_t> forced,
                               int threads, std::size_t piece) {
  ParallelChunker chunker(std::move(forced), threads);
  std::size_t cut = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::span<char> buffer = chunker.Next();
    EXPECT_FALSE(buffer.empty());
    std::size_t n = std::min(buffer.size(), bytes.size() - at);
    if (piece != 0) n = std::min(n, piece);
    std::memcpy(buffer.data(), bytes.data() + at, n);
    chunker.Push(n);
    at += n;
    EXPECT_GE(chunker.Cut(), cut);
    cut = chunker.Cut();
  }
  std::vector<Chunk> chunks = chunker.Finish();
  EXPECT_EQ(chunker.Cut(), chunks.size());
  return chunks;
}

// Whatever the threads and however the stream is read, the chunks are Chunker's, hashes and
// all: across block ends, at forced cuts, for chunks of the greatest length (zeros never cut
// by content) and for streams shorter than a block or a chunk.
TEST(ParallelChunkerTest, CutsAndHashesAsChunkerDoes) {
  const std::size_t block = ParallelChunker::kBlock;
  const std::string random = RandomBytes(3 * block + 12345, 3);
  std::vector<std::uint64_t> forced = {1, 5000, block - 1, block, block + 1, 2 * block + 100};
  for (std::uint64_t at = 2 * block + 200; at < 2 * block + 400; at += 7) forced.push_back(at);
  std::string mixed = RandomBytes(block / 2, 4) + std::string(block + 3 * kChunkMax, '\0') +
                      RandomBytes(block / 3, 5);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint64_t> forced;
  } cases[] = {
      {"random", random, {}},
      {"random, forced cuts", random, forced},
      {"zeros between random", mixed, {}},
      {"exactly a block", RandomBytes(block, 6), {}},
      {"shorter than a chunk", RandomBytes(kChunkMin / 3, 7), {}},
      {"one byte", "x", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Chunk> expected = CutChunks(c.bytes, c.forced);
    for (int threads : {1, 2, 4}) {
      for (std::size_t piece : {std::size_t{0}, std::size_t{4096}, std::size_t{100003}}) {
        EXPECT_EQ(CutParallel(c.bytes, c.forced, threads, piece), expected)
            << threads << " threads, pieces of " << piece;
      }
    }
  }
}

// A chunker dropped part way, its hashers busy with blocks the caller never takes back, stops
// them; another cut of the same stream is unaffected.
TEST(ParallelChunkerTest, DroppedPartWayItStopsItsHashers) {
  const std::string bytes = RandomBytes(6 * ParallelChunker::kBlock, 8);
  for (int threads : {1, 3}) {
    auto chunker = std::make_unique<ParallelChunker>(std::vector<std::uint64_t>{}, threads);
    for (std::size_t at = 0; at < bytes.size() / 2;) {
      std::span<char> buffer = chunker->Next();
      const std::size_t n = std::min(buffer.size(), bytes.size() / 2 - at);
      std::memcpy(buffer.data(), bytes.data() + at, n);
      chunker->Push(n);
      at += n;
    }
    EXPECT_GT(chunker->Cut(), 0u);
    chunker.reset();
    EXPECT_EQ(CutParallel(bytes, {}, threads, 0), CutChunks(bytes));
  }
}

}  // namespace
}  // namespace release
