// The chunk indexes a publication writes beside its large blobs: which blobs get one, where
// their chunks begin, and the earlier versions they name.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/publish_release.h"
#include "cmd/launcher-publish/tree_test_support.h"
#include "internal/fs/hash.h"
#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"
#include "internal/release/digest_bytes.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Bytes that chunk as real packed content does: no repeats for the cut rule to fall into.
std::string Noise(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

constexpr std::int64_t kMinSize = 256 << 10;  // the tests' threshold, so fixtures stay small

class PublishChunkIndexTest : public ::testing::Test, public TreeFixture {
 protected:
  base::Status Publish(const std::string& version, std::int64_t minSize = kMinSize,
                       std::string hints = "") {
    PublishRequest r = Request(version);
    r.chunkMinSize = minSize;
    if (!hints.empty()) {
      r.cutHints = Tree() + ".hints-" + version;
      testsupport::WriteFile(r.cutHints, hints);
    }
    out_ = {};
    return PublishRelease(r, out_);
  }
  std::string IndexPath(const std::string& content) const {
    return Tree() + "/blobs/" + ChunkIndexName(fs::HashBytes(content));
  }
  release::ChunkIndex Index(const std::string& content) const {
    auto index = ReadChunkIndex(IndexPath(content));
    EXPECT_TRUE(index.has_value()) << index.error().Text();
    return index.value_or(release::ChunkIndex{});
  }
  std::vector<std::string> IndexFiles() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(Tree() + "/blobs")) {
      if (e.path().extension() == ".chunks") out.push_back(e.path().filename());
    }
    return out;
  }

  LineCollector out_;
};

// Only a blob of at least the threshold gets an index, with its own digest and size and exactly
// the chunks the cut rule gives. Under the default threshold nothing changes; a dry run counts
// the index it would write; a present blob gets its index on the read that verifies it; a sound
// index is kept as it is.
TEST_F(PublishChunkIndexTest, IndexesLargeBlobsOnly) {
  const std::string big = Noise(1 << 20, 1), small = Noise(kMinSize - 1, 2);
  Write("data/big.pak", big);
  Write("data/small.pak", small);
  ASSERT_TRUE(Publish("0.9", kDefaultChunkMinSize).has_value());
  EXPECT_THAT(IndexFiles(), IsEmpty());
  EXPECT_THAT(out_.Lines().back(), EndsWith(" reused"));

  PublishRequest dry = Request("1.0");
  dry.chunkMinSize = kMinSize;
  dry.dryRun = true;
  LineCollector dryOut;
  ASSERT_TRUE(PublishRelease(dry, dryOut).has_value());
  EXPECT_THAT(dryOut.Lines().back(), HasSubstr("; would write 1 chunk index, manifests/"));
  EXPECT_THAT(IndexFiles(), IsEmpty());

  ASSERT_TRUE(Publish("1.0").has_value());
  EXPECT_THAT(IndexFiles(), ElementsAre(ChunkIndexName(fs::HashBytes(big))));
  release::ChunkIndex index = Index(big);
  EXPECT_EQ(index.Top.BlobSize, big.size());
  EXPECT_EQ(release::DigestText(index.Top.BlobSHA256), fs::HashBytes(big));
  EXPECT_EQ(index.Chunks, release::CutChunks(big));
  EXPECT_GT(index.Chunks.size(), 4u);
  EXPECT_THAT(out_.Lines(),
              Contains("indexed data/big.pak: " + std::to_string(index.Chunks.size()) +
                       " chunks, 0 forced cuts, 0 prior versions"));
  EXPECT_THAT(out_.Lines().back(), EndsWith(" reused, 1 chunk index written"));

  struct stat before {};
  ::stat(IndexPath(big).c_str(), &before);
  ASSERT_TRUE(Publish("1.1").has_value());
  struct stat after {};
  ::stat(IndexPath(big).c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_THAT(out_.Lines(), Not(Contains(StartsWith("indexed "))));
  EXPECT_THAT(out_.Lines().back(), EndsWith(" reused"));
}

// An index that does not decode is written again, on the copy of a new blob as well.
TEST_F(PublishChunkIndexTest, RewritesABadIndex) {
  const std::string big = Noise(600 << 10, 3);
  Write("data/big.pak", big);
  stdfs::create_directories(Tree() + "/blobs");
  testsupport::WriteFile(IndexPath(big), "not an index");
  ASSERT_TRUE(Publish("1.0").has_value());
  EXPECT_EQ(Index(big).Chunks, release::CutChunks(big));
  EXPECT_THAT(out_.Lines().back(), HasSubstr(" 2 written ("));
}

// A chunk begins at every hinted offset inside the file; offsets at 0 and past the end, and
// hints for a file too small for an index, change nothing.
TEST_F(PublishChunkIndexTest, ChunksBeginAtTheHints) {
  const std::string big = Noise(1 << 20, 4);
  Write("data/big.pak", big);
  Write("data/small.pak", "small");
  ASSERT_TRUE(Publish("1.0", kMinSize,
                      "777777 data/big.pak\r\n100000 data/big.pak\n0 data/big.pak\n"
                      "1048576 data/big.pak\n100001 data/big.pak\n3 data/small.pak\n")
                  .has_value());
  release::ChunkIndex index = Index(big);
  const std::vector<std::uint64_t> cuts = {100000, 100001, 777777};
  EXPECT_EQ(index.Top.Cuts, cuts);
  std::vector<std::uint64_t> starts;
  for (const auto& c : index.Chunks) starts.push_back(c.Offset);
  for (auto cut : cuts) EXPECT_THAT(starts, Contains(cut));
  EXPECT_EQ(index.Chunks, release::CutChunks(big, cuts));
  EXPECT_THAT(out_.Lines(), Contains(EndsWith(" chunks, 3 forced cuts, 0 prior versions")));
  EXPECT_THAT(IndexFiles(), ElementsAre(ChunkIndexName(fs::HashBytes(big))));
}

// A hints file with faults is refused with every bad line's number, before anything is written.
TEST_F(PublishChunkIndexTest, RefusesMalformedHintsByLine) {
  Write("data/big.pak", Noise(300 << 10, 5));
  auto published = Publish("1.0", kMinSize,
                           "5 data/big.pak\n6,data/big.pak\n7 data/missing.pak\n8 data/big.pak\n");
  ASSERT_FALSE(published.has_value());
  const std::string hints = "-cut-hints \"" + Tree() + ".hints-1.0\" line ";
  EXPECT_THAT(published.error().Text(), StartsWith("2 problems; nothing was written:\n  " + hints +
                                                   "2: \"6,data/big.pak\" "
                                                   "is not \"<offset> <path>\""));
  EXPECT_THAT(published.error().Text(),
              HasSubstr(hints + "3: \"data/missing.pak\" is not a file of the build"));
  EXPECT_FALSE(stdfs::exists(Tree()));
}

// Each earlier version of the path whose index has forced cuts becomes a prior, the release the
// target publishes now first whatever the files' times say, then the others newest first; a
// version cut without hints is none.
TEST_F(PublishChunkIndexTest, NamesEarlierVersionsWithCutsAsPriors) {
  const std::string one = Noise(400 << 10, 6);
  const std::string two = one.substr(0, 200 << 10) + Noise(30 << 10, 7) + one.substr(200 << 10);
  const std::string three = two + Noise(50 << 10, 8);
  const std::string plain1 = Noise(300 << 10, 9), plain2 = Noise(300 << 10, 10);
  Write("data/pack.pak", one);
  Write("data/plain.pak", plain1);
  ASSERT_TRUE(Publish("1.0", kMinSize, "1000 data/pack.pak\n200000 data/pack.pak\n").has_value());
  const std::string first = CurrentManifest();
  Write("data/pack.pak", two);
  Write("data/plain.pak", plain2);
  ASSERT_TRUE(Publish("2.0", kMinSize, "1000 data/pack.pak\n230720 data/pack.pak\n").has_value());
  const std::string second = CurrentManifest();
  EXPECT_THAT(Index(two).Top.Priors,
              ElementsAre(release::PriorVersion{
                  one.size(), *release::DigestBytes(fs::HashBytes(one)), {1000, 200000}}));
  EXPECT_THAT(Index(plain2).Top.Priors, IsEmpty());

  // The current release's manifest older than the first's on disk: the policy decides.
  timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Tree() + "/" + second).c_str(), times, 0), 0);
  Write("data/pack.pak", three);
  ASSERT_TRUE(Publish("3.0", kMinSize, "1000 data/pack.pak\n").has_value());
  const auto& priors = Index(three).Top.Priors;
  ASSERT_EQ(priors.size(), 2u);
  EXPECT_EQ(release::DigestText(priors[0].SHA256), fs::HashBytes(two));
  EXPECT_EQ(priors[0].Size, two.size());
  EXPECT_THAT(priors[0].Cuts, ElementsAre(1000, 230720));
  EXPECT_EQ(release::DigestText(priors[1].SHA256), fs::HashBytes(one));
  EXPECT_THAT(out_.Lines(),
              Contains("indexed data/pack.pak: " + std::to_string(Index(three).Chunks.size()) +
                       " chunks, 1 forced cut, 2 prior versions"));
}

}  // namespace
}  // namespace publisher
