/*
 * Runs VerifyTree on small published trees, first sound and then spoilt in one way at a time, and
 * checks the fault count and the text of the lines. The damage is done to a copy beside the
 * fixture's tree, so the published tree stays sound for the next case. VerifyTest covers
 * documents, blobs, FIFOs and the lock, and VerifyIndexTest covers chunk indexes. Expected lines
 * are mostly prefixes, which leaves out details such as computed digests and library error texts.
 */
#include "cmd/launcher-publish/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <span>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/tree_test_support.h"
#include "internal/fs/file_lock.h"
#include "internal/fs/hash.h"
#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kWorld = "world content";

// One way to spoil a copy of a tree, and the start of the one fault line it must bring.
struct Damage {
  std::string name;
  std::function<void(const std::string& copy)> damage;
  // Compared as a prefix, so it can stop before the parts that a case does not fix.
  std::string line;
};

// Verifies a fresh copy of `tree` spoilt by each damage in turn: exactly one fault, on a line
// that starts as the damage says, then the summary, which must match `summary`.
template <typename SummaryMatcher>
void ExpectOneFaultEach(const std::string& tree, std::span<const Damage> cases,
                        SummaryMatcher summary) {
  const std::string copy = tree + ".copy";
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears what a run that stopped at an ASSERT left behind, since the removal after the
    // loop is then skipped.
    stdfs::remove_all(copy);
    stdfs::copy(tree, copy, stdfs::copy_options::recursive);
    c.damage(copy);
    LineCollector out;
    auto faults = VerifyTree(copy, {}, out);
    ASSERT_TRUE(faults.has_value());
    EXPECT_EQ(*faults, 1u);
    // An ASSERT, because the two lines are indexed next. The tree has no policy.signed.json, so no
    // line about unchecked signatures comes between the fault and the summary.
    ASSERT_EQ(out.Lines().size(), 2u);
    EXPECT_THAT(out.Lines()[0], StartsWith(c.line));
    EXPECT_THAT(out.Lines()[1], summary);
  }
  stdfs::remove_all(copy);
}

class VerifyTest : public ::testing::Test, public TreeFixture {
 protected:
  void SetUp() override {
    Write("data/world.pak", kWorld);
    Write("data/copy.pak", kWorld);  // the same content: one blob
    Write("data/maps.pak", std::string(100'000, 'm'));
    ASSERT_TRUE(Publish("1.0").has_value());
  }
};

TEST_F(VerifyTest, SoundTreePassesAndLocksNothingNew) {
  // Removed so that the last check can tell whether VerifyTree made one; a tree without a lock
  // file is verified unlocked.
  stdfs::remove(Tree() + "/" + fs::kLockFileName);
  // With 1 job the calling thread hashes alone. With 4 jobs and 3 blobs the count is held to 3, so
  // two threads are started beside the caller.
  for (unsigned jobs : {1u, 4u}) {
    LineCollector out;
    VerifyOptions options;
    options.jobs = jobs;
    auto faults = VerifyTree(Tree(), options, out);
    ASSERT_TRUE(faults.has_value());
    EXPECT_EQ(*faults, 0u);
    // The two files with kWorld's content count as one blob: 100,000 + 13 bytes come to 97.7 KiB,
    // and the third blob is too small to change that figure.
    EXPECT_THAT(out.Lines(),
                ElementsAre("verified policy.json, 1 manifest, 3 blobs (97.7 KiB): no faults"));
  }
  EXPECT_FALSE(stdfs::exists(Tree() + "/" + fs::kLockFileName));
}

// Each damage is found and named, one line each, and counted as one fault.
TEST_F(VerifyTest, FindsEachKindOfDamage) {
  // Two paths share this blob and the fault names the one the manifest lists first, so the
  // expected line for the missing blob stops at "as data/".
  const std::string world = "blobs/" + fs::HashBytes(kWorld);
  const std::string maps = "blobs/" + fs::HashBytes(std::string(100'000, 'm'));
  const std::string manifest = CurrentManifest();
  const Damage cases[] = {
      {"corrupted blob",
       [&](const std::string& copy) {
         // Same length as kWorld, 13 bytes, so the size check passes and only the hash can find
         // the change.
         testsupport::WriteFile(copy + "/" + world, "World content");
       },
       world + ": content does not match its name"},
      {"missing blob", [&](const std::string& copy) { stdfs::remove(copy + "/" + world); },
       world + ": missing (listed by " + manifest + " as data/"},
      {"short blob",
       [&](const std::string& copy) { testsupport::WriteFile(copy + "/" + maps, "m"); },
       maps + ": size 1, the manifest lists 100000"},
      {"blob that is a folder",
       [&](const std::string& copy) {
         stdfs::remove(copy + "/" + maps);
         // A folder can be opened for reading, so it is the check of the file type after the open
         // that reports this.
         stdfs::create_directory(copy + "/" + maps);
       },
       maps + ": not a plain file"},
      {"manifest whose digest does not match",
       [&](const std::string& copy) {
         std::string path = copy + "/" + manifest;
         // The digest is compared before the manifest is decoded, and a mismatch skips the
         // manifest. Its blobs are then not checked, so no second fault appears.
         testsupport::WriteFile(path, testsupport::ReadAll(path) + " ");
       },
       manifest + ": its SHA-256 is "},
      {"missing manifest", [&](const std::string& copy) { stdfs::remove(copy + "/" + manifest); },
       manifest + ": missing (the release of darwin-amd64)"},
      {"invalid policy",
       [](const std::string& copy) {
         testsupport::WriteFile(copy + "/policy.json", "{\"schema\":2}");
       },
       "policy.json: "},
  };
  // The match is loose because a bad policy ends the run early with "verify: 1 fault; nothing
  // further checked", while the other cases end with the full summary.
  ExpectOneFaultEach(Tree(), cases, HasSubstr("1 fault"));
}

// A FIFO where the tree has a file is refused at once, never waited on: at the lock file as a
// publisher's lock would refuse it, elsewhere as a fault of that file.
TEST_F(VerifyTest, WaitsOnNoFifoInTheTree) {
  const std::string manifest = CurrentManifest();
  struct Case {
    std::string name;
    std::string error;  // the start of VerifyTree's error, or "" when it reports a fault
    std::string line;   // the start of the fault line
  } cases[] = {
      {fs::kLockFileName, "another game, launcher or publisher is using this directory: ", ""},
      {"policy.json", "", "policy.json: not a regular file"},
      {"policy.signed.json", "", "policy.signed.json: not a regular file"},
      {manifest, "", manifest + ": not a regular file (the release of darwin-amd64)"},
  };
  const std::string copy = Tree() + ".copy";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(copy);
    stdfs::copy(Tree(), copy, stdfs::copy_options::recursive);
    const std::string fifo = copy + "/" + c.name;
    ASSERT_TRUE(testsupport::PlantFifo(fifo));
    LineCollector out;
    // Zero satisfies neither branch below, so a call that never assigns its result cannot pass.
    base::Result<std::size_t> faults = 0;
    // A plain open of a FIFO for reading waits until some writer opens it, so a regression would
    // hang here; the five seconds turn that into a failure.
    EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), fifo,
                                           [&] { faults = VerifyTree(copy, {}, out); }));
    // Only the lock file makes VerifyTree fail outright, as the tree then counts as in use. The
    // other names are counted as faults, even the envelope, which may be absent without trusted
    // keys but not be of the wrong kind.
    if (!c.error.empty()) {
      EXPECT_THAT(faults ? "" : faults.error().Text(),
                  AllOf(StartsWith(c.error), HasSubstr(fifo + ": not a regular file")));
      continue;
    }
    EXPECT_EQ(faults.value_or(0), 1u);
    EXPECT_THAT(out.Lines(), Contains(StartsWith(c.line)));
  }
  stdfs::remove_all(copy);
}

TEST_F(VerifyTest, WaitsForNoOneButRefusesWhileAPublisherHoldsTheTree) {
  // A flock belongs to the open file, not to the process, so VerifyTree's own open of the lock
  // file is refused even in this process. The lock has to stay held until the call returns.
  auto held = fs::Lock(Tree());
  ASSERT_TRUE(held.has_value());
  LineCollector out;
  auto faults = VerifyTree(Tree(), {}, out);
  ASSERT_FALSE(faults.has_value());
  EXPECT_THAT(faults.error().Text(),
              StartsWith("another game, launcher or publisher is using this directory: "));
}

// A tree whose large blob has its chunk index (cut at a hint); the small ones have none.
class VerifyIndexTest : public ::testing::Test, public TreeFixture {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes, and so the same chunks and digests, on every run.
    std::mt19937_64 random(11);
    big_.resize(600 << 10);
    for (char& c : big_) c = static_cast<char>(random());
    Write("data/big.pak", big_);
    Write("data/world.pak", kWorld);
    PublishRequest r = Request("1.0");
    // big.pak has 614,400 bytes, above this 262,144, and gets an index; the 13 bytes of world.pak
    // do not.
    r.chunkMinSize = 256 << 10;
    r.cutHints = Tree() + ".hints";
    // The hint asks for a cut at byte 70000 of big.pak. The hints file lies beside the tree, not
    // in it, so VerifyTree does not meet it.
    testsupport::WriteFile(r.cutHints, "70000 data/big.pak\n");
    LineCollector out;
    ASSERT_TRUE(PublishRelease(r, out).has_value());
    // Relative to the tree, so that it can be joined to the tree or its copy and also begins the
    // fault lines.
    index_ = "blobs/" + ChunkIndexName(fs::HashBytes(big_));
    ASSERT_TRUE(stdfs::exists(Tree() + "/" + index_));
  }
  std::string big_, index_;
};

// Every index decodes, names a blob beside it of that digest and size, and lists the chunks its
// blob cuts into at the index's forced cuts; each way one fails is one fault on its own line.
TEST_F(VerifyIndexTest, ChecksEveryIndexAgainstItsBlob) {
  const std::string world = fs::HashBytes(kWorld);
  const std::string bigDigest = fs::HashBytes(big_);
  LineCollector sound;
  // An error result becomes 99, so it cannot pass for a tree without faults.
  ASSERT_EQ(VerifyTree(Tree(), {}, sound).value_or(99), 0u);
  EXPECT_THAT(sound.Lines(), ElementsAre("verified policy.json, 1 manifest, 3 blobs (600 KiB), 1 "
                                         "chunk index: no faults"));

  // The index as written, with one change made before it is encoded again.
  auto rewritten = [&](const std::string& copy, std::function<void(release::ChunkIndex&)> edit) {
    auto index = ReadChunkIndex(copy + "/" + index_);
    ASSERT_TRUE(index.has_value());
    edit(*index);
    // Encoding the edited parts anew gives a file that still decodes, so the fault comes from
    // comparing it with the blob and not from broken bytes.
    release::ChunkIndex again =
        release::MakeChunkIndex(index->Top.BlobSize, index->Top.BlobSHA256, index->Top.Cuts,
                                index->Chunks, index->Top.Priors);
    testsupport::WriteFile(copy + "/" + index_, release::EncodeChunkIndex(again));
  };
  const Damage cases[] = {
      {"a corrupted index",
       [&](const std::string& copy) {
         std::string bytes = testsupport::ReadAll(copy + "/" + index_);
         bytes[bytes.size() - 1] ^= 1;
         testsupport::WriteFile(copy + "/" + index_, bytes);
       },
       index_ + ": "},
      {"a cut index",
       [&](const std::string& copy) {
         std::string bytes = testsupport::ReadAll(copy + "/" + index_);
         testsupport::WriteFile(copy + "/" + index_, bytes.substr(0, bytes.size() / 2));
       },
       index_ + ": "},
      {"an index under another blob's name",
       [&](const std::string& copy) {
         // A move, not a copy: big.pak's blob is left without an index, which is no fault, and
         // only the index now beside world.pak's blob is wrong.
         stdfs::rename(copy + "/" + index_, copy + "/blobs/" + ChunkIndexName(world));
       },
       "blobs/" + ChunkIndexName(world) + ": names another blob (SHA-256 " + bigDigest + ")"},
      {"a stray index",
       [&](const std::string& copy) {
         stdfs::copy(copy + "/" + index_,
                     copy + "/blobs/" + ChunkIndexName(fs::HashBytes("pruned")));
       },
       "blobs/" + ChunkIndexName(fs::HashBytes("pruned")) +
           ": stray: there is no blob of its "
           "name"},
      {"a chunk's hash that is not the blob's",
       [&](const std::string& copy) {
         // Faults count chunks from 1, so the entry at 3 is told as chunk 4.
         rewritten(copy, [](release::ChunkIndex& index) { index.Chunks[3].Hash[0] ^= 1; });
       },
       index_ + ": chunk 4 of "},
      {"a forced cut the chunks were not cut at",
       [&](const std::string& copy) {
         // The chunk list stays as it was, so cutting the blob at 300000 gives other chunks. Which
         // one differs first is up to the chunker, so the expected line gives no number.
         rewritten(copy, [](release::ChunkIndex& index) { index.Top.Cuts = {300000}; });
       },
       index_ + ": chunk "},
      {"an index beside a damaged blob that no release lists",
       [&](const std::string& copy) {
         const std::string extra = fs::HashBytes("extra");
         // The size of an unlisted blob is taken from the folder listing, so only its hash can be
         // wrong. The index itself names "extra" and its 5 bytes correctly, which keeps this to
         // one fault, told under the index's name as no manifest lists the blob.
         testsupport::WriteFile(copy + "/blobs/" + extra, "extrA");
         ASSERT_TRUE(WriteChunkIndex(copy + "/blobs/" + ChunkIndexName(extra), extra, 5, {},
                                     release::CutChunks(std::string("extra")), {})
                         .has_value());
       },
       "blobs/" + ChunkIndexName(fs::HashBytes("extra")) +
           ": its blob's content does not match its name"},
      {"an index of a blob of another size",
       [&](const std::string& copy) {
         rewritten(copy, [](release::ChunkIndex& index) {
           // The last chunk shrinks along with the blob size, so the lengths still add up, to
           // 614,399, and the fault is the size and not an index at odds with itself.
           index.Chunks.back().Length -= 1;
           --index.Top.BlobSize;
         });
       },
       index_ + ": names a blob of 614399 bytes; the blob has 614400"},
  };
  // Some cases leave one index and others two, as a stray one is counted too, so the summary is
  // matched without its number.
  ExpectOneFaultEach(Tree(), cases,
                     AllOf(HasSubstr(" chunk index"), ::testing::EndsWith(": 1 fault")));
}

}  // namespace
}  // namespace publisher
