#include "cmd/launcher-publish/prune.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/tree_test_support.h"
#include "internal/fs/hash.h"
#include "internal/release/chunking.h"

namespace publisher {

using release::Policy;

namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Sets a file's modification time `age` into the past.
void Age(const std::string& path, std::chrono::seconds age) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class PruneTest : public ::testing::Test, public TreeFixture {
 protected:
  // Three releases: the first alone uses "one-a" and "one-b"; the second alone uses "two";
  // "shared" runs through all three. Manifests written before the third publication are two
  // days old, as if the releases had come out days apart.
  void SetUp() override {
    Write("data/shared.pak", "shared");
    Write("data/a.pak", "one-a");
    Write("data/b.pak", "one-b");
    ASSERT_TRUE(Publish("1.0").has_value());
    first_ = CurrentManifest();
    Remove("data/b.pak");
    Write("data/a.pak", "two");
    ASSERT_TRUE(Publish("2.0").has_value());
    second_ = CurrentManifest();
    for (const auto& m : {first_, second_}) Age(Tree() + "/" + m, std::chrono::hours(48));
    Write("data/a.pak", "three");
    ASSERT_TRUE(Publish("3.0").has_value());
    third_ = CurrentManifest();
  }
  static std::string Blob(const std::string& content) { return fs::HashBytes(content); }
  timespec FirstMtime() const {
    struct stat st {};
    ::stat((Tree() + "/" + first_).c_str(), &st);
    return st.st_mtim;
  }
  // The modification time `seconds` later, in UTC, rounded up to a whole second.
  static std::string UtcAfter(timespec mtime, std::time_t seconds) {
    std::time_t t = mtime.tv_sec + seconds + (mtime.tv_nsec > 0 ? 1 : 0);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }

  std::string first_, second_, third_;
};

// The first release's manifest is old and unnamed: it goes, and with it exactly the blobs only
// it used. The second was retired from the policy a moment ago by the third publication, so
// it stays for launchers that read the previous policy, and so do its blobs.
TEST_F(PruneTest, RemovesExactlyWhatOnlyTheOldestReleaseUsed) {
  auto blobsBefore = Names(Tree() + "/blobs");
  auto firstSize = static_cast<std::int64_t>(stdfs::file_size(Tree() + "/" + first_));
  LineCollector out;
  ASSERT_TRUE(Prune(Tree(), Policy(), std::chrono::hours(24), out).has_value());
  auto blobsAfter = Names(Tree() + "/blobs");
  std::set<std::string> removed;
  std::ranges::set_difference(blobsBefore, blobsAfter, std::inserter(removed, removed.end()));
  EXPECT_EQ(removed, (std::set<std::string>{Blob("one-a"), Blob("one-b")}));
  EXPECT_FALSE(stdfs::exists(Tree() + "/" + first_));
  EXPECT_TRUE(stdfs::exists(Tree() + "/" + second_));
  EXPECT_TRUE(stdfs::exists(Tree() + "/" + third_));
  EXPECT_THAT(out.Lines(), Contains("removed " + first_));
  EXPECT_THAT(out.Lines(), Contains("removed blobs/" + Blob("one-a") + " (5 B)"));
  EXPECT_EQ(out.Lines().back(),
            "pruned 1 manifest and 2 blobs, " + FormatBytes(firstSize + 10) + " freed");

  // Without grace the second goes too, with the one blob only it used.
  LineCollector again;
  ASSERT_TRUE(Prune(Tree(), Policy(), std::chrono::nanoseconds(0), again).has_value());
  EXPECT_FALSE(stdfs::exists(Tree() + "/" + second_));
  EXPECT_EQ(Names(Tree() + "/blobs"),
            (std::set<std::string>{Blob("shared"), Blob("three"), Blob("#!/bin/sh\n")}));
}

// What the grace holds back is named with the moment it ends, so that a prune that removed
// less than expected explains itself; once the grace is over nothing waits. The cases run in
// order on one tree, each grace shorter than the last.
TEST_F(PruneTest, SaysWhatWaitsForItsGraceAndUntilWhen) {
  struct stat st {};
  ASSERT_EQ(::stat((Tree() + "/" + second_).c_str(), &st), 0);
  struct Case {
    std::chrono::seconds grace;
    std::vector<std::string> waits;
  } cases[] = {
      {std::chrono::hours(72),
       {first_ + " waits until " + UtcAfter(FirstMtime(), 72 * 3600) +
            ", the end of its grace, with 2 blobs only it needs (10 B)",
        second_ + " waits until " + UtcAfter(st.st_mtim, 72 * 3600) +
            ", the end of its grace, with 1 blob only it needs (3 B)"}},
      {std::chrono::hours(24),
       {second_ + " waits until " + UtcAfter(st.st_mtim, 24 * 3600) +
        ", the end of its grace, with 1 blob only it needs (3 B)"}},
      {std::chrono::seconds(0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grace.count());
    LineCollector out;
    ASSERT_TRUE(Prune(Tree(), Policy(), c.grace, out).has_value());
    std::vector<std::string> waits;
    for (const auto& line : out.Lines()) {
      if (line.find(" waits until ") != std::string::npos) waits.push_back(line);
    }
    EXPECT_THAT(waits, ::testing::UnorderedElementsAreArray(c.waits));
    EXPECT_THAT(out.Lines().back(), ::testing::StartsWith("pruned "));
  }
}

// An index goes with its blob and once its blob is gone, before the blob; a kept blob keeps
// its index; a name that only looks like an index's stays.
TEST_F(PruneTest, AnIndexGoesWithItsBlob) {
  auto index = [&](const std::string& content) {
    const std::string digest = Blob(content);
    auto chunks = release::CutChunks(content);
    ASSERT_TRUE(WriteChunkIndex(Tree() + "/blobs/" + ChunkIndexName(digest), digest,
                                static_cast<std::int64_t>(content.size()), {}, chunks, {})
                    .has_value());
  };
  for (const char* content : {"one-a", "shared", "pruned before"}) index(content);
  testsupport::WriteFile(Tree() + "/blobs/notes.chunks", "not an index's name");
  const auto size = [&](const std::string& content) {
    return static_cast<std::int64_t>(
        stdfs::file_size(Tree() + "/blobs/" + ChunkIndexName(Blob(content))));
  };
  const std::int64_t indexes = size("one-a") + size("pruned before");
  const auto firstSize = static_cast<std::int64_t>(stdfs::file_size(Tree() + "/" + first_));
  LineCollector out;
  ASSERT_TRUE(Prune(Tree(), Policy(), std::chrono::hours(24), out).has_value());
  EXPECT_EQ(Names(Tree() + "/blobs"),
            (std::set<std::string>{Blob("shared"), ChunkIndexName(Blob("shared")), Blob("two"),
                                   Blob("three"), Blob("#!/bin/sh\n"), "notes.chunks"}));
  const std::string removedIndex = "removed blobs/" + ChunkIndexName(Blob("one-a"));
  const std::string removedBlob = "removed blobs/" + Blob("one-a") + " (5 B)";
  EXPECT_THAT(out.Lines(), Contains(HasSubstr(removedIndex)));
  EXPECT_THAT(out.Lines(), Contains(HasSubstr(ChunkIndexName(Blob("pruned before")))));
  EXPECT_LT(std::ranges::find_if(out.Lines(), [&](auto& l) { return l.starts_with(removedIndex); }),
            std::ranges::find(out.Lines(), removedBlob));
  EXPECT_EQ(out.Lines().back(), "pruned 1 manifest, 2 blobs and 2 chunk indexes, " +
                                    FormatBytes(firstSize + 10 + indexes) + " freed");
}

TEST_F(PruneTest, KeepsAndroidContentAndForeignNames) {
  auto android = Request("content.1");
  android.target = "android-content";
  android.clientVersion = "3.0";
  stdfs::remove_all(Build());
  Write("visuals/tree.png", "android only");
  LineCollector out;
  ASSERT_TRUE(PublishRelease(android, out).has_value());
  for (const auto& e : stdfs::directory_iterator(Tree() + "/manifests"))
    Age(e.path(), std::chrono::hours(48));
  testsupport::WriteFile(Tree() + "/blobs/README", "not a digest: left alone");
  Age(Tree() + "/blobs/README", std::chrono::hours(48));

  ASSERT_TRUE(Prune(Tree(), Policy(), std::chrono::nanoseconds(0), out).has_value());
  EXPECT_TRUE(stdfs::exists(Tree() + "/blobs/" + Blob("android only")));
  EXPECT_TRUE(stdfs::exists(Tree() + "/blobs/README"));
  EXPECT_TRUE(stdfs::exists(Tree() + "/" + third_));
}

TEST_F(PruneTest, RefusesWhenTheNamedManifestIsMissing) {
  stdfs::remove(Tree() + "/" + third_);
  auto before = Names(Tree() + "/blobs");
  LineCollector out;
  auto pruned = Prune(Tree(), Policy(), std::chrono::nanoseconds(0), out);
  ASSERT_FALSE(pruned.has_value());
  EXPECT_THAT(pruned.error().Text(), HasSubstr("prune stopped, nothing removed"));
  EXPECT_EQ(Names(Tree() + "/blobs"), before);
  EXPECT_TRUE(stdfs::exists(Tree() + "/" + first_));
}

// Temporaries of interrupted runs go once older than the grace, by any locked run.
TEST_F(PruneTest, StaleTemporariesGoAfterTheGrace) {
  for (std::string dir : {"", "blobs/", "manifests/"}) {
    testsupport::WriteFile(Tree() + "/" + dir + ".publish-123", std::string(1000, 'x'));
    Age(Tree() + "/" + dir + ".publish-123", std::chrono::hours(25));
    testsupport::WriteFile(Tree() + "/" + dir + ".publish-456", "in the grace");
  }
  testsupport::WriteFile(Tree() + "/blobs/.publish-notes", "not a temporary name");
  Age(Tree() + "/blobs/.publish-notes", std::chrono::hours(25));
  Write("data/a.pak", "four");
  LineCollector out;
  ASSERT_TRUE(PublishRelease(Request("4.0"), out).has_value());
  EXPECT_THAT(out.Lines(), Contains("removed stale temporary blobs/.publish-123 (1000 B)"));
  for (std::string dir : {"", "blobs/", "manifests/"}) {
    EXPECT_FALSE(stdfs::exists(Tree() + "/" + dir + ".publish-123")) << dir;
    EXPECT_TRUE(stdfs::exists(Tree() + "/" + dir + ".publish-456")) << dir;
  }
  EXPECT_TRUE(stdfs::exists(Tree() + "/blobs/.publish-notes"));
}

}  // namespace
}  // namespace publisher
