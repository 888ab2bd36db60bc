/*
 * Builds chunk indexes from seeded made-up chunks and checks that encoding, decoding and grouping
 * agree with one another. The valid path runs from chunks through MakeChunkIndex and
 * EncodeChunkIndex to bytes, which are decoded whole and also in stages: head, top, then records
 * by group. The refusal tests start from such good bytes, change one thing and expect a particular
 * error, recomputing the stored hashes where the check under test lies behind them. The grouping
 * tests call GroupChunks directly, for the bounds on group sizes and for how few groups an edit
 * disturbs.
 */
#include "internal/release/chunk_index.h"

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace release {
namespace {

// Gives the digests the tests compare with stored ones, computed by OpenSSL directly rather than
// through the index code. EVP_Digest writes 32 bytes into the array; the null after it declines
// the length, which is fixed for SHA-256.
ChunkHash Sha256(std::string_view bytes) {
  ChunkHash hash{};
  EVP_Digest(bytes.data(), bytes.size(), hash.data(), nullptr, EVP_sha256(), nullptr);
  return hash;
}

// Chunks as a cutter would give them, without cutting anything: the codec and the grouping see
// only lengths and hashes.
std::vector<Chunk> MadeUpChunks(std::size_t count, std::uint64_t seed) {
  // The seed fixes the whole sequence, so a given count and seed yield the same chunks on every
  // run.
  std::mt19937_64 random(seed);
  std::vector<Chunk> chunks(count);
  std::uint64_t offset = 0;
  for (Chunk& c : chunks) {
    c.Offset = offset;
    // Adding 1 after the remainder gives lengths from 1 to kChunkMax inclusive, the range the
    // decoder accepts; a plain remainder could give 0, which it refuses.
    c.Length = 1 + static_cast<std::uint32_t>(random() % kChunkMax);
    for (auto& b : c.Hash) b = static_cast<std::uint8_t>(random());
    offset += c.Length;
  }
  return chunks;
}

// Takes the end of the last chunk as the blob size, which holds only while the chunks are
// contiguous from offset 0. No chunks means an empty blob, since back() may not be called on an
// empty vector.
std::uint64_t Total(const std::vector<Chunk>& chunks) {
  return chunks.empty() ? 0 : chunks.back().Offset + chunks.back().Length;
}

// Lays the chunks end to end again after a splice, leaving lengths and hashes alone: lengths 5, 3,
// 4 get offsets 0, 5, 8.
void Reoffset(std::vector<Chunk>& chunks) {
  std::uint64_t offset = 0;
  for (Chunk& c : chunks) {
    c.Offset = offset;
    offset += c.Length;
  }
}

// Gives an index with every variable part of the top filled: forced cuts, one prior with cuts and
// one without. Use it with counts large enough that the blob passes 145000 bytes, so that the
// subtraction below does not wrap and all three cuts of the first prior survive; the corruption
// cases count on those three.
ChunkIndex MadeUpIndex(std::size_t count, std::uint64_t seed) {
  std::vector<Chunk> chunks = MadeUpChunks(count, seed);
  // Must be read before the chunks are moved into MakeChunkIndex.
  std::uint64_t size = Total(chunks);
  std::vector<std::uint64_t> cuts;
  // Cuts fall on the starts of chunks 3, 43, 83 and so on. Starting past chunk 0 keeps every cut
  // above 0, and a chunk's start is below the blob size, so none is filtered out.
  for (std::size_t i = 3; i < chunks.size(); i += 40) cuts.push_back(chunks[i].Offset);
  std::vector<PriorVersion> priors = {
      {.Size = size - 5000, .SHA256 = Sha256("older"), .Cuts = {7, 70000, 140000}},
      {.Size = 12345, .SHA256 = Sha256("oldest"), .Cuts = {}},
  };
  return MakeChunkIndex(size, Sha256("blob"), cuts, std::move(chunks), std::move(priors));
}

// Turns a half-open byte range into a view: {10, 14} gives the 4 bytes from 10. The view borrows
// from the string, which must outlive it. A range that starts exactly at the end gives an empty
// view, as the run of no groups needs.
std::string_view View(const std::string& bytes, std::pair<std::uint64_t, std::uint64_t> range) {
  return std::string_view(bytes).substr(range.first, range.second - range.first);
}

TEST(ChunkIndexTest, RoundTripsAndATopWithItsGroupsMakesTheWhole) {
  std::vector<Chunk> one = {{.Offset = 0, .Length = 3, .Hash = Sha256("abc")}};
  struct Case {
    const char* name;
    ChunkIndex index;
  } cases[] = {
      {"empty blob", MakeChunkIndex(0, Sha256(""), {}, {}, {})},
      {"one chunk", MakeChunkIndex(3, Sha256("abc"), {1, 2}, one, {{.Size = 9, .Cuts = {4}}})},
      {"many groups", MadeUpIndex(3000, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkIndex& index = c.index;
    const std::string bytes = EncodeChunkIndex(index);
    ASSERT_EQ(bytes.size(), index.Top.IndexSize());
    auto whole = DecodeChunkIndex(bytes);
    ASSERT_TRUE(whole.has_value()) << whole.error().Text();
    EXPECT_EQ(*whole, index);
    // Equal structures could still hide a difference in the bytes, so the decoded index is encoded
    // again and compared byte for byte.
    EXPECT_EQ(EncodeChunkIndex(*whole), bytes);

    // Only the head is handed over, to show that the top's size can be learned before the rest has
    // been fetched.
    auto topSize = ChunkIndexTopSize(std::span(bytes).first(kChunkIndexHeadSize));
    ASSERT_TRUE(topSize.has_value()) << topSize.error().Text();
    ASSERT_EQ(*topSize, index.Top.TopSize());
    auto top = DecodeChunkIndexTop(std::span(bytes).first(*topSize));
    ASSERT_TRUE(top.has_value()) << top.error().Text();
    EXPECT_EQ(*top, index.Top);

    // Group by group, and in runs of groups, the records add up to the whole.
    const std::size_t groups = top->Groups.size();
    std::vector<Chunk> pieced;
    for (std::size_t g = 0; g < groups; ++g) {
      auto range = top->RecordsRange(g, g + 1);
      // Ties the table to the bytes: a group's hash covers exactly the encoded records that
      // RecordsRange names, with nothing between groups.
      EXPECT_EQ(Sha256(View(bytes, range)), top->Groups[g].Hash) << g;
      auto chunks = DecodeChunkGroups(*top, g, g + 1, View(bytes, range));
      ASSERT_TRUE(chunks.has_value()) << chunks.error().Text();
      pieced.insert(pieced.end(), chunks->begin(), chunks->end());
    }
    EXPECT_EQ(pieced, index.Chunks);
    // Three runs: all groups, none at the very end, and some in the middle. With 9 groups the last
    // is [3, 4); with none, as for the empty blob, all three are [0, 0).
    for (auto [first, end] : {std::pair<std::size_t, std::size_t>{0, groups},
                              {groups, groups},
                              {groups / 3, groups / 2}}) {
      auto range = top->RecordsRange(first, end);
      auto chunks = DecodeChunkGroups(*top, first, end, View(bytes, range));
      ASSERT_TRUE(chunks.has_value()) << chunks.error().Text();
      // A run starting at the end has no group to read its first chunk from, so the chunk count
      // stands in; subspan accepts an offset equal to the size when it takes 0 elements.
      std::size_t from = first < groups ? top->Groups[first].FirstChunk : top->ChunkCount;
      std::size_t n = 0;
      for (std::size_t g = first; g < end; ++g) n += top->Groups[g].Chunks;
      std::span<const Chunk> expected = std::span(index.Chunks).subspan(from, n);
      EXPECT_EQ(*chunks, std::vector<Chunk>(expected.begin(), expected.end()));
    }
  }
}

TEST(ChunkIndexTest, KeepsOnlyCutsAndPriorsThatCanDecode) {
  std::vector<Chunk> chunks = MadeUpChunks(50, 2);
  const std::uint64_t size = Total(chunks);
  // Three priors too many, each with cuts out of order and partly outside its 100 bytes: of 50, 0
  // and 200 only 50 lies strictly between 0 and 100.
  std::vector<PriorVersion> priors(kChunkIndexMostPriors + 3, {.Size = 100, .Cuts = {50, 0, 200}});
  ChunkIndex index =
      MakeChunkIndex(size, Sha256("x"), {size, 9, 0, 9, 3, size + 7}, chunks, priors);
  // From size, 9, 0, 9, 3 and size + 7, the two ends and the one beyond go, the repeated 9 is kept
  // once, and the rest is sorted.
  EXPECT_EQ(index.Top.Cuts, (std::vector<std::uint64_t>{3, 9}));
  ASSERT_EQ(index.Top.Priors.size(), kChunkIndexMostPriors);
  EXPECT_EQ(index.Top.Priors[0].Cuts, std::vector<std::uint64_t>{50});
  auto back = DecodeChunkIndex(EncodeChunkIndex(index));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, index);

  // Priors give way to the bound on the top, the blob's own cuts never do.
  std::vector<std::uint64_t> many(kChunkIndexMostCuts / 4);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  // Each prior carries 2^18 cuts of 8 bytes, 2 MiB, plus 44 bytes of its own fields. Eight would
  // fill 16 MiB with the cuts alone and so pass the bound, which leaves room for seven of the
  // sixteen.
  std::vector<PriorVersion> heavy(kChunkIndexMostPriors, {.Size = 1ull << 30, .Cuts = many});
  ChunkIndex big = MakeChunkIndex(size, Sha256("x"), {}, chunks, heavy);
  EXPECT_LE(big.Top.TopSize(), kChunkIndexMostTop);
  EXPECT_LT(big.Top.Priors.size(), kChunkIndexMostPriors);
  EXPECT_GT(big.Top.Priors.size(), 0u);
  EXPECT_TRUE(DecodeChunkIndex(EncodeChunkIndex(big)).has_value());
}

// Positions within an encoded index, for corrupting it on purpose.
struct Layout {
  std::size_t top;     // top size
  std::size_t groups;  // start of the group table
  std::size_t count;   // groups
  std::size_t group(std::size_t i) const { return groups + i * kChunkGroupSize; }
  // The index i counts chunks over the whole blob, not within a group, because the records of all
  // groups follow each other without gaps.
  std::size_t record(std::size_t i) const { return top + i * kChunkRecordSize; }
};

Layout LayoutOf(const ChunkIndex& index) {
  std::size_t top = index.Top.TopSize();
  std::size_t count = index.Top.Groups.size();
  // Finds the group table backwards from the end of the top, past the 32-byte hash and the table
  // itself, which avoids adding up the variable-length cuts and priors before it.
  return {top, top - 32 - count * kChunkGroupSize, count};
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  // Low byte first, as the format stores integers: the value 2 becomes the bytes 2, 0, 0, 0.
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put64(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Makes the hashes right again after a change, so that the checks behind them are reached.
void Reseal(std::string& bytes, const Layout& l) {
  // Counts chunks across groups from the counts in the table, so each group's records are found
  // without its first-chunk field, which a case may have changed.
  std::size_t first = 0;
  for (std::size_t g = 0; g < l.count; ++g) {
    std::uint32_t chunks = 0;
    for (int i = 0; i < 4; ++i) {
      // The cast to unsigned char matters: a negative char would be sign-extended and set the
      // higher bits.
      chunks |= std::uint32_t{static_cast<unsigned char>(
                    bytes[l.group(g) + 4 + static_cast<std::size_t>(i)])}
                << (8 * i);
    }
    std::size_t from = l.record(first);
    // Clamped to the bytes present, since substr throws when its start lies past the end.
    std::size_t n = std::min<std::size_t>(kChunkRecordSize * chunks,
                                          bytes.size() - std::min(bytes.size(), from));
    ChunkHash h = Sha256(std::string_view(bytes).substr(std::min(from, bytes.size()), n));
    std::copy(h.begin(), h.end(), bytes.begin() + static_cast<std::ptrdiff_t>(l.group(g) + 24));
    first += chunks;
  }
  // Has to come after the loop: the top's hash covers the group table, whose hashes have just been
  // rewritten. It stops 32 bytes short of the top's end so as not to cover itself.
  ChunkHash top = Sha256(std::string_view(bytes).substr(0, l.top - 32));
  std::copy(top.begin(), top.end(), bytes.begin() + static_cast<std::ptrdiff_t>(l.top - 32));
}

// Each case must fail with its own message, not merely fail, so that a check which stops working
// is not masked by another one that happens to refuse the same bytes.
TEST(ChunkIndexTest, RefusesEveryCorruptionWithItsReason) {
  const ChunkIndex index = MadeUpIndex(1500, 3);
  const std::string good = EncodeChunkIndex(index);
  const Layout l = LayoutOf(index);
  // At most 512 chunks to a group means 1500 chunks guarantee only three groups, so the count is
  // checked before the cases edit groups by number.
  ASSERT_GE(l.count, 4u);
  const std::size_t cuts = kChunkIndexHeadSize;  // the first forced cut
  // Start of the first prior: the 38 cuts of this index put it at 72 + 8 * 38 = 376.
  const std::size_t prior = cuts + 8 * index.Top.Cuts.size();
  struct Case {
    const char* name;
    // Offsets used by the edits, in the head: version 8, top size 12, blob size 16, chunk count
    // 56, group count 60, cut count 64, prior count 68. In a prior: cut count 40, first cut 44. In
    // a group: chunk count 4, offset 8, length 16, hash 24.
    std::function<void(std::string&)> corrupt;
    // False where the fault is met before the hashes are compared or is the mismatch itself; true
    // where the top's or a group's hash would otherwise refuse the bytes first.
    bool reseal;
    // Matched as a part of the message, so a case on a group's records need not spell out which
    // group it hit.
    std::string error;
  } cases[] = {
      {"flipped byte in the top", [&](std::string& b) { b[prior + 3] ^= 1; }, false,
       "chunk index: top hash does not match"},
      {"flipped byte in the group table", [&](std::string& b) { b[l.group(2) + 30] ^= 4; }, false,
       "chunk index: top hash does not match"},
      {"flipped byte in a record", [&](std::string& b) { b[l.record(200) + 9] ^= 1; }, false,
       "hash does not match"},
      {"flipped byte in the last record", [&](std::string& b) { b.back() ^= 1; }, false,
       "hash does not match"},
      {"truncated head", [&](std::string& b) { b.resize(kChunkIndexHeadSize - 1); }, false,
       "chunk index: shorter than its head"},
      {"truncated top", [&](std::string& b) { b.resize(l.top - 1); }, false,
       "chunk index: shorter than its top"},
      {"truncated records", [&](std::string& b) { b.pop_back(); }, false,
       "chunk index: records cut short"},
      {"trailing byte", [&](std::string& b) { b.push_back(0); }, false,
       "chunk index: trailing bytes after the records"},
      {"bad magic", [&](std::string& b) { b[0] = 't'; }, false, "chunk index: not a chunk index"},
      {"bad version", [&](std::string& b) { Put32(b, 8, 2); }, false,
       "chunk index: version 2 is not supported"},
      {"huge top size", [&](std::string& b) { Put32(b, 12, 0xffffffff); }, false,
       "chunk index: top size out of bounds"},
      {"huge blob size", [&](std::string& b) { Put64(b, 16, 1ull << 41); }, false,
       "chunk index: blob size out of bounds"},
      {"huge cut count", [&](std::string& b) { Put32(b, 64, 0xffffffff); }, false,
       "chunk index: too many forced cuts"},
      {"huge prior count", [&](std::string& b) { Put32(b, 68, 0xffffffff); }, false,
       "chunk index: too many prior versions"},
      {"huge group count", [&](std::string& b) { Put32(b, 60, 0xffffffff); }, false,
       "chunk index: top size does not match its counts"},
      {"one cut more than the top holds", [&](std::string& b) { Put32(b, 64, 0x1000); }, false,
       "chunk index: top size does not match its counts"},
      {"huge prior cut count", [&](std::string& b) { Put32(b, prior + 40, 0xfffffff0); }, true,
       "chunk index: top size does not match its counts"},
      {"prior cut count short by one", [&](std::string& b) { Put32(b, prior + 40, 2); }, true,
       "chunk index: top size does not match its counts"},
      {"huge chunk count", [&](std::string& b) { Put32(b, 56, 0xffffffff); }, true,
       "chunk index: groups do not cover the chunks"},
      {"chunk count one short", [&](std::string& b) { Put32(b, 56, 1499); }, true,
       "chunk index: groups do not cover the chunks"},
      {"blob one byte longer", [&](std::string& b) { Put64(b, 16, Total(index.Chunks) + 1); }, true,
       "chunk index: groups do not cover the blob"},
      {"cuts out of order", [&](std::string& b) { Put64(b, cuts + 8, 1); }, true,
       "chunk index: forced cuts not ascending within the blob"},
      {"cut at the end", [&](std::string& b) { Put64(b, prior - 8, Total(index.Chunks)); }, true,
       "chunk index: forced cuts not ascending within the blob"},
      {"prior cut at 0", [&](std::string& b) { Put64(b, prior + 44, 0); }, true,
       "chunk index: prior version cuts not ascending within it"},
      {"prior size out of bounds", [&](std::string& b) { Put64(b, prior, 1ull << 41); }, true,
       "chunk index: prior version size out of bounds"},
      {"group skips a chunk",
       [&](std::string& b) { Put32(b, l.group(1), index.Top.Groups[1].FirstChunk + 1); }, true,
       "chunk index: groups do not cover the chunks"},
      {"empty group", [&](std::string& b) { Put32(b, l.group(l.count - 1) + 4, 0); }, true,
       "chunk index: groups do not cover the chunks"},
      {"group offset off",
       [&](std::string& b) { Put64(b, l.group(2) + 8, index.Top.Groups[2].Offset + 1); }, true,
       "chunk index: groups do not cover the blob"},
      {"group longer than its chunks can be",
       [&](std::string& b) {
         // One byte more than the group could hold with every chunk at kChunkMax: for 100 chunks,
         // 100 * kChunkMax + 1.
         Put64(b, l.group(0) + 16, std::uint64_t{kChunkMax} * index.Top.Groups[0].Chunks + 1);
       },
       true, "chunk index: groups do not cover the blob"},
      {"chunk of no bytes", [&](std::string& b) { Put32(b, l.record(20), 0); }, true,
       "chunk index: chunk 20 length out of bounds"},
      {"chunk past the maximum", [&](std::string& b) { Put32(b, l.record(21), kChunkMax + 1); },
       true, "chunk index: chunk 21 length out of bounds"},
      {"chunk lengths off by one",
       [&](std::string& b) { Put32(b, l.record(22), index.Chunks[22].Length ^ 1); }, true,
       "chunk lengths do not add up to its length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.corrupt(bytes);
    // Uses the layout of the good bytes, as the edited counts can no longer be relied on to find
    // anything.
    if (c.reseal) Reseal(bytes, l);
    // Guards against an edit that writes the value already there, which would leave a valid index.
    ASSERT_NE(bytes, good);
    auto decoded = DecodeChunkIndex(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().Text().find(c.error), std::string::npos) << decoded.error().Text();
  }
}

TEST(ChunkIndexTest, GroupDecodeRefusesBytesThatAreNotItsRange) {
  const ChunkIndex index = MadeUpIndex(1000, 4);
  const std::string bytes = EncodeChunkIndex(index);
  const ChunkIndexTop& top = index.Top;
  // A third group must follow group 1, both for the range that ends at 3 and for the bytes shifted
  // by one, which reach one byte into group 2's records.
  ASSERT_GE(top.Groups.size(), 3u);
  auto range = top.RecordsRange(1, 2);
  std::string_view records = View(bytes, range);
  EXPECT_TRUE(DecodeChunkGroups(top, 1, 2, records).has_value());
  // The cases cover a wrong size, the right size at the wrong place, too few bytes for two groups,
  // a reversed range and an end past the table. Only the shifted bytes get as far as the hash.
  struct Case {
    std::size_t first, end;
    std::string_view bytes;
    std::string error;
  } cases[] = {
      {1, 2, records.substr(1), "records are not the size their groups give"},
      {1, 2, View(bytes, {range.first + 1, range.second + 1}), "group 1 hash does not match"},
      {1, 3, records, "records are not the size their groups give"},
      {2, 1, records, "group range out of bounds"},
      {1, top.Groups.size() + 1, records, "group range out of bounds"},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeChunkGroups(top, c.first, c.end, c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.error;
    EXPECT_EQ(decoded.error().Text(), "chunk index: " + c.error);
  }
}

TEST(GroupChunksTest, GroupsTileTheChunksWithinTheirBounds) {
  auto marked = [](std::vector<Chunk> chunks, bool ends) {
    // Forces the outcome of the end-of-group rule through the first hash byte alone: 0xff marks an
    // end, 0x00 does not. The chunks come in by value, and the other hash bytes stay random.
    for (Chunk& c : chunks) c.Hash[0] = ends ? 0xff : 0x00;
    return chunks;
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    // Worked out: 62 * 16 marked chunks make 62 groups of 16; 2000 unmarked ones make 512, 512,
    // 512 and 464, a mean of 500; 5 chunks make a single group below the minimum.
    std::size_t least, most;  // of the mean group
  } cases[] = {
      {"random", MadeUpChunks(20000, 5), 100, 200},
      {"every chunk ends a group", marked(MadeUpChunks(62 * kGroupMinChunks, 6), true),
       kGroupMinChunks, kGroupMinChunks},
      {"no chunk ends a group", marked(MadeUpChunks(2000, 7), false), 400, kGroupMostChunks},
      {"fewer than the least", MadeUpChunks(5, 8), 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChunkGroup> groups = GroupChunks(c.chunks);
    std::uint32_t next = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const ChunkGroup& group = groups[g];
      ASSERT_EQ(group.FirstChunk, next);
      ASSERT_LE(group.Chunks, kGroupMostChunks);
      // The last group is exempt from the minimum, because the chunks may run out before it is
      // reached.
      if (g + 1 < groups.size()) {
        ASSERT_GE(group.Chunks, kGroupMinChunks);
      }
      const Chunk& first = c.chunks[group.FirstChunk];
      const Chunk& last = c.chunks[group.FirstChunk + group.Chunks - 1];
      EXPECT_EQ(group.Offset, first.Offset);
      EXPECT_EQ(group.Length, last.Offset + last.Length - first.Offset);
      next += group.Chunks;
    }
    // Without this, groups that stopped short of the last chunk would pass all the checks in the
    // loop.
    EXPECT_EQ(next, c.chunks.size());
    const std::size_t mean = c.chunks.size() / groups.size();
    EXPECT_GE(mean, c.least);
    EXPECT_LE(mean, c.most);
  }
  // Kept out of the table because no groups would mean a division by zero in the mean.
  EXPECT_TRUE(GroupChunks({}).empty());
}

TEST(GroupChunksTest, GroupsAfterAnEditKeepTheirHashes) {
  const std::vector<Chunk> old = MadeUpChunks(6000, 9);
  const std::vector<ChunkGroup> oldGroups = GroupChunks(old);
  std::set<ChunkHash> oldHashes;
  for (const ChunkGroup& g : oldGroups) oldHashes.insert(g.Hash);
  struct Case {
    const char* name;
    // Chunk positions and counts in the old list: at 2500 with 40 removed, old chunks 2500 to 2539
    // go and 2540 follows 2499.
    std::size_t at, removed, inserted;
  } cases[] = {
      {"insertion", 3000, 0, 7},
      {"removal", 2500, 40, 0},
      {"replacement", 4000, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> now(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(c.at));
    // A seed other than the old list's 9, so the inserted chunks carry hashes of their own; a
    // count of 0 gives none.
    std::vector<Chunk> fresh = MadeUpChunks(c.inserted, 10);
    now.insert(now.end(), fresh.begin(), fresh.end());
    now.insert(now.end(), old.begin() + static_cast<std::ptrdiff_t>(c.at + c.removed), old.end());
    // The spliced chunks still carry their old offsets, which no longer join up after an insertion
    // or removal.
    Reoffset(now);
    const std::vector<ChunkGroup> groups = GroupChunks(now);
    std::size_t changed = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // Where a group ends depends on the chunks up to that point, so groups wholly before the
      // edit keep even their number and offset. Later ones may have moved and are compared by hash
      // only, which covers lengths and chunk hashes but not offsets.
      if (groups[g].FirstChunk + groups[g].Chunks <= c.at) {
        EXPECT_EQ(groups[g], oldGroups[g]);  // before the edit, the very same
      }
      changed += oldHashes.count(groups[g].Hash) == 0;
    }
    EXPECT_GE(changed, 1u);
    // The group holding the edit must change, and its end may shift into the next one; from the
    // next shared boundary on, the groups fall in step again.
    EXPECT_LE(changed, 2u);
    // Shows that the grouping has realigned by the end of the list, even though the chunks there
    // sit at other positions after an insertion or removal.
    EXPECT_EQ(groups.back().Hash, oldGroups.back().Hash);
  }
}

}  // namespace
}  // namespace release
