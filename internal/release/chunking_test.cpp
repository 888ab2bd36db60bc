#include "internal/release/chunking.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace release {
namespace {

// Pseudo-random bytes that never change: the golden cuts below depend on them.
std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      out[i + j] = static_cast<char>(z >> (8 * j));
  }
  return out;
}

ChunkHash Sha256(std::string_view bytes) {
  ChunkHash hash{};
  EVP_Digest(bytes.data(), bytes.size(), hash.data(), nullptr, EVP_sha256(), nullptr);
  return hash;
}

std::vector<Chunk> CutInPieces(std::string_view bytes, const std::vector<std::size_t>& pieces,
                               std::vector<std::uint64_t> forced = {}) {
  Chunker chunker(std::move(forced));
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
    chunker.Update(bytes.substr(at, n));
    at += n;
  }
  chunker.Finish();
  return chunker.TakeChunks();
}

// Chunks that tile `bytes` from its start, each hash that of its bytes.
void ExpectTiles(std::string_view bytes, const std::vector<Chunk>& chunks) {
  std::uint64_t at = 0;
  for (const Chunk& c : chunks) {
    ASSERT_EQ(c.Offset, at);
    ASSERT_GT(c.Length, 0u);
    ASSERT_LE(c.Length, kChunkMax);
    ASSERT_EQ(c.Hash, Sha256(bytes.substr(c.Offset, c.Length))) << c.Offset;
    at += c.Length;
  }
  EXPECT_EQ(at, bytes.size());
}

TEST(ChunkerTest, CutsDoNotDependOnHowTheStreamIsFed) {
  const std::string bytes = RandomBytes(3 << 20, 7);
  const std::vector<std::uint64_t> forced = {1, 100000, 100001, 1 << 20, (1 << 20) + 5000};
  for (const auto& cuts : {std::vector<std::uint64_t>{}, forced}) {
    const std::vector<Chunk> whole = CutChunks(bytes, cuts);
    ExpectTiles(bytes, whole);
    const std::vector<std::vector<std::size_t>> feeds = {
        {1}, {7}, {4096}, {kChunkMin - 1, 1, 1}, {65536}, {65537, 3}, {kChunkMax}, {300001, 17},
    };
    for (const auto& pieces : feeds) {
      if (pieces == std::vector<std::size_t>{1}) {
        // One byte at a time over the whole stream is slow; a prefix shows the same.
        std::string_view prefix(bytes.data(), 600000);
        EXPECT_EQ(CutInPieces(prefix, pieces, cuts), CutChunks(prefix, cuts));
        continue;
      }
      EXPECT_EQ(CutInPieces(bytes, pieces, cuts), whole) << pieces[0];
    }
  }
}

TEST(ChunkerTest, LengthsStayWithinBoundsAndCrowdAboutTheAverage) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"random", RandomBytes(16 << 20, 11)},
      {"zeros", std::string(3 << 20, '\0')},
      {"short", RandomBytes(kChunkMin / 2, 12)},
      {"one", "x"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Chunk> chunks = CutChunks(c.bytes);
    ExpectTiles(c.bytes, chunks);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      EXPECT_GT(chunks[i].Length, kChunkMin) << i;
    }
  }
  const std::vector<Chunk> random = CutChunks(cases[0].bytes);
  const double mean = static_cast<double>(cases[0].bytes.size()) / random.size();
  EXPECT_GT(mean, 0.8 * kChunkAverage);
  EXPECT_LT(mean, 1.2 * kChunkAverage);
  auto beyondTwice = std::count_if(random.begin(), random.end(),
                                   [](const Chunk& c) { return c.Length > 2 * kChunkAverage; });
  EXPECT_LT(static_cast<std::size_t>(beyondTwice),
            random.size() / 20);  // normalised: the tail is thin
  EXPECT_TRUE(CutChunks(std::string_view()).empty());
}

TEST(ChunkerTest, ForcedCutsStartChunksAndTheChunksAfterDependOnlyOnTheBytesFromThere) {
  const std::string bytes = RandomBytes(2 << 20, 13);
  const std::uint64_t size = bytes.size();
  struct Case {
    const char* name;
    std::vector<std::uint64_t> forced;
    std::vector<std::uint64_t> kept;  // the cuts that count
  } cases[] = {
      {"none", {}, {}},
      {"ignored", {0, size, size + 1, 1ull << 40}, {}},
      {"unsorted with repeats", {900000, 5, 900000, 300000, 5}, {5, 300000, 900000}},
      {"one byte apart", {70000, 70001, 70002}, {70000, 70001, 70002}},
      {"at the maximum", {kChunkMax, 2 * kChunkMax}, {kChunkMax, 2 * kChunkMax}},
      {"last byte", {size - 1}, {size - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Chunk> chunks = CutChunks(bytes, c.forced);
    ExpectTiles(bytes, chunks);
    EXPECT_EQ(chunks, CutChunks(bytes, c.kept));
    std::set<std::uint64_t> starts;
    for (const Chunk& ch : chunks) starts.insert(ch.Offset);
    for (std::uint64_t f : c.kept) EXPECT_TRUE(starts.count(f)) << f;
    // Between forced cuts the content alone decides, as if each span were its own stream.
    std::vector<std::uint64_t> edges = c.kept;
    edges.insert(edges.begin(), 0);
    edges.push_back(size);
    std::vector<Chunk> pieced;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
      for (Chunk ch :
           CutChunks(std::string_view(bytes).substr(edges[i], edges[i + 1] - edges[i]))) {
        ch.Offset += edges[i];
        pieced.push_back(ch);
      }
    }
    EXPECT_EQ(chunks, pieced);
  }
}

TEST(ChunkerTest, AnInsertionChangesOnlyTheChunksAboutIt) {
  const std::string before = RandomBytes(4 << 20, 17);
  for (std::size_t inserted : {1u, 1000u, 100000u}) {
    SCOPED_TRACE(inserted);
    const std::size_t at = 2 << 20;
    const std::string after = before.substr(0, at) + RandomBytes(inserted, 18) + before.substr(at);
    const std::vector<Chunk> old = CutChunks(before);
    const std::vector<Chunk> now = CutChunks(after);
    // Every chunk that ends before the edit is untouched.
    std::size_t i = 0;
    for (; old[i].Offset + old[i].Length <= at; ++i) ASSERT_EQ(now[i], old[i]);
    // After it the cuts meet again within a few chunks, and from there on every chunk is the
    // old one moved by the insertion.
    std::set<ChunkHash> oldHashes;
    for (const Chunk& c : old) oldHashes.insert(c.Hash);
    std::size_t fresh = 0;
    for (const Chunk& c : now) fresh += oldHashes.count(c.Hash) == 0;
    EXPECT_LE(fresh, 3 + inserted / kChunkMin);
    EXPECT_EQ(now.back().Offset, old.back().Offset + inserted);
    EXPECT_EQ(now.back().Hash, old.back().Hash);
  }
}

// The cut rule is part of the index format: an index written by one build must match the chunks
// another build cuts. These offsets were computed once; if they change, so did the format.
TEST(ChunkerTest, CutsOfAFixedStreamNeverChange) {
  const std::string bytes = RandomBytes(4 << 20, 2027);
  const std::vector<Chunk> chunks = CutChunks(bytes);
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 1; i < chunks.size() && i <= 10; ++i) offsets.push_back(chunks[i].Offset);
  const std::vector<std::uint64_t> golden = {74771,  141412, 181091, 216221, 292025,
                                             312673, 378777, 427363, 498832, 566080};
  EXPECT_EQ(offsets, golden);
  EXPECT_EQ(chunks.size(), 70u);
}

}  // namespace
}  // namespace release
