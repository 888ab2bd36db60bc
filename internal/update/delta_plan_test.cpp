#include "internal/update/delta_plan.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/update/delta.h"

namespace update {
namespace {

using release::Chunk;

// Chunks of made-up hashes and lengths, following one another from 0.
std::vector<Chunk> Chunks(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<Chunk> out;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Chunk c{at, static_cast<std::uint32_t>(16384 + gen() % 200000), {}};
    for (auto& b : c.Hash) b = static_cast<std::uint8_t>(gen());
    at += c.Length;
    out.push_back(c);
  }
  return out;
}

std::vector<Chunk> Rebased(std::vector<Chunk> chunks) {
  std::uint64_t at = 0;
  for (Chunk& c : chunks) {
    c.Offset = at;
    at += c.Length;
  }
  return chunks;
}

release::ChunkIndexTop TopOf(const std::vector<Chunk>& chunks) {
  const std::uint64_t size = chunks.back().Offset + chunks.back().Length;
  return release::MakeChunkIndex(size, {}, {}, chunks, {}).Top;
}

// A change in one place costs the records of the group or two around it, whatever the file's
// size; the groups the old file holds are rebuilt from its own chunks, at their new offsets.
TEST(DeltaPlan, OnlyTheGroupsAroundAChangeAreFetched) {
  const std::vector<Chunk> old = Chunks(4000, 1);
  std::vector<Chunk> changed = old;
  changed[2000] = Chunks(1, 2)[0];  // replaced
  const std::vector<Chunk> inserted = Chunks(3, 3);
  changed.insert(changed.begin() + 3000, inserted.begin(), inserted.end());
  changed = Rebased(changed);
  const LocalChunks local(old);
  const release::ChunkIndexTop top = TopOf(changed);
  ASSERT_GT(top.Groups.size(), 20u);

  auto runs = GroupsToFetch(top, local);
  std::size_t fetched = 0;
  for (auto [first, end] : runs) fetched += end - first;
  EXPECT_GE(runs.size(), 2u);
  EXPECT_LE(fetched, 6u);

  // The rest is held: rebuilt with the records' own chunks, the whole new list follows.
  std::vector<Chunk> rebuilt;
  std::size_t next = 0;
  for (auto [first, end] : runs) {
    for (; next < first; ++next)
      AppendHeld(top.Groups[next], local.Group(top.Groups[next]), rebuilt);
    for (std::size_t g = first; g < end; ++g) {
      const auto& group = top.Groups[g];
      rebuilt.insert(rebuilt.end(), changed.begin() + group.FirstChunk,
                     changed.begin() + group.FirstChunk + group.Chunks);
    }
    next = end;
  }
  for (; next < top.Groups.size(); ++next) {
    AppendHeld(top.Groups[next], local.Group(top.Groups[next]), rebuilt);
  }
  EXPECT_EQ(rebuilt, changed);
  EXPECT_TRUE(Tiles(rebuilt, top.BlobSize));
  EXPECT_EQ(MissingBytes(changed, 0, local), changed[2000].Length + changed[3000].Length +
                                                 changed[3001].Length + changed[3002].Length);
}

TEST(DeltaPlan, PriorCutsAreThoseOfTheFirstVersionOfTheSameSize) {
  const std::vector<release::PriorVersion> priors = {
      {100, {}, {10, 20}}, {200, {}, {50}}, {100, {}, {30}}};
  EXPECT_EQ(PriorCuts(priors, 100), (std::vector<std::uint64_t>{10, 20}));
  EXPECT_EQ(PriorCuts(priors, 200), (std::vector<std::uint64_t>{50}));
  EXPECT_TRUE(PriorCuts(priors, 300).empty());
}

// A download that takes over from a delta counts the staged bytes again from zero; the pass
// sees each byte once, and reused bytes stop counting once the download throws them away.
TEST(DeltaCarryTest, CarriesTheDeltasReportsIntoTheDownloads) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> download;  // its deltas
    std::int64_t done, reused;           // the pass's sums afterwards
  } cases[] = {
      {"resumed", {700, 100, 200}, 1000, 300},
      {"found complete", {1000}, 1000, 300},
      {"restarted from zero", {0, 1000}, 1000, 0},
      {"resumed, then restarted", {700, 100, -800, 1000}, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaCarry carry(DeltaOutcome{false, 700, 300});
    std::int64_t done = 700, reused = 300;
    for (std::int64_t d : c.download) {
      auto [dd, dr] = carry.Take(d);
      done += dd;
      reused += dr;
      EXPECT_LE(reused, done);
    }
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(reused, c.reused);
  }
}

}  // namespace
}  // namespace update
