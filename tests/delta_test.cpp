// Installs of a large file that changed, against a loopback server holding the new content and
// its chunk index: what is fetched, and that every way the delta can go wrong still ends with
// the exact release for no more than the whole file and its index.
#include "internal/update/delta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"
#include "internal/net/http.h"
#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"
#include "internal/update/delta_plan.h"
#include "internal/update/updater.h"
#include "tests/fault_server.h"
#include "tests/files.h"

namespace update {
namespace {

namespace stdfs = std::filesystem;
using release::PriorVersion;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::ReadAll;
using testsupport::WriteFile;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kKiB = 1 << 10;
const std::string kPath = "packs/world.pak";
const std::string kClient = "#!/bin/sh\n";

std::string Random(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = gen();
    for (std::size_t j = 0; j < 8 && i + j < n; ++j) s[i + j] = static_cast<char>(v >> (8 * j));
  }
  return s;
}

std::string Overwrite(std::string s, std::size_t at, std::size_t n, std::uint64_t seed) {
  return s.replace(at, n, Random(n, seed));
}

release::ChunkHash Digest(const std::string& content) { return ChunkDigest(content); }

// The index the publisher writes for `content`, cut at `cuts`; `named` is the content it claims
// to describe (another one's, for a lying index).
std::string IndexOf(const std::string& content, std::vector<std::uint64_t> cuts = {},
                    std::vector<PriorVersion> priors = {},
                    std::optional<std::string> named = std::nullopt) {
  auto chunks = release::CutChunks(content, cuts);
  auto index = release::MakeChunkIndex(content.size(), Digest(named.value_or(content)),
                                       std::move(cuts), std::move(chunks), std::move(priors));
  return release::EncodeChunkIndex(index);
}

std::uint64_t TopSize(const std::string& index) {
  return release::ChunkIndexTopSize(index).value_or(0);
}

bool Ranged(const FaultRequest& r) { return r.Header("Range").has_value(); }
// A range with an end, as only a delta asks.
bool Closed(const FaultRequest& r) {
  auto range = r.Header("Range");
  return range && !range->ends_with("-");
}
bool ForIndex(const FaultRequest& r) { return r.path.ends_with(".chunks"); }

// Changes the reply a well-behaved static host would give.
using Alter = std::function<void(const FaultRequest&, FaultReply&)>;

// The release service: one blob and, unless empty, its index; counts the body bytes it hands
// out for each.
class Service {
 public:
  Service(std::string content, std::string index, Alter alter = {})
      : content_(std::move(content)), index_(std::move(index)), alter_(std::move(alter)) {}

  std::string URL() const { return server_.URL(); }
  std::int64_t BlobBytes() const {
    base::MutexLock lock(mu_);
    return blobBytes_;
  }
  std::int64_t IndexBytes() const {
    base::MutexLock lock(mu_);
    return indexBytes_;
  }
  std::vector<FaultRequest> Requests() const { return server_.Requests(); }
  // "blob bytes=0-99", "index" ...: what was asked, in order.
  std::vector<std::string> Asked() const {
    std::vector<std::string> out;
    for (const auto& r : Requests()) {
      auto range = r.Header("Range");
      out.push_back(std::string(ForIndex(r) ? "index" : "blob") + (range ? " " + *range : ""));
    }
    return out;
  }

 private:
  FaultReply Answer(const FaultRequest& r) {
    const std::string blob = "/blobs/" + fs::HashBytes(content_);
    FaultReply reply;
    if (r.path == blob) {
      reply = testsupport::ServeContent(r, content_);
    } else if (r.path == blob + ".chunks" && !index_.empty()) {
      reply = testsupport::ServeContent(r, index_);
    } else {
      reply.status = 404;
    }
    if (alter_) alter_(r, reply);
    auto sent = static_cast<std::int64_t>(reply.body.size());
    if (reply.cutAfter) sent = std::min(sent, *reply.cutAfter);
    base::MutexLock lock(mu_);
    (ForIndex(r) ? indexBytes_ : blobBytes_) += sent;
    return reply;
  }

  const std::string content_;
  const std::string index_;
  const Alter alter_;
  mutable base::Mutex mu_;
  std::int64_t blobBytes_ GUARDED_BY(mu_) = 0;
  std::int64_t indexBytes_ GUARDED_BY(mu_) = 0;
  testsupport::FaultServer server_{[this](const FaultRequest& r) { return Answer(r); }};
};

// An installation directory holding `old` at the large file's path (and `staged` as its
// staged content, when given), updated to a manifest listing `content` there.
class Installation {
 public:
  Installation(const std::string& content, std::optional<std::string> old,
               std::optional<std::string> staged = std::nullopt)
      : dir_(stdfs::path(tmp_.Path()) / "game") {
    entry_ = {kPath, fs::HashBytes(content), static_cast<std::int64_t>(content.size()), false};
    manifest_.Schema = 1;
    manifest_.Version = "2.0.0";
    manifest_.Target = "darwin-amd64";
    // The client is in place already: only the large file differs.
    manifest_.Files = {entry_,
                       {"quarrowen-client", fs::HashBytes(kClient),
                        static_cast<std::int64_t>(kClient.size()), true}};
    WriteFile(dir_ / "quarrowen-client", kClient);
    stdfs::create_directories(dir_ / ".downloads");
    if (old) WriteFile(dir_ / kPath, *old);
    if (staged) WriteFile(dir_ / ".downloads" / (entry_.SHA256 + ".part"), *staged);
  }

  base::Status Run(const std::string& url, const base::Context& ctx = base::Context::Background()) {
    Updater updater;
    updater.BaseURL = url;
    net::HttpSettings quick;
    quick.responseHeaderTimeout = std::chrono::seconds(5);
    updater.HTTP = std::make_shared<net::HttpClient>(quick);
    updater.Progress = [this](const Progress& p) {
      base::MutexLock lock(mu_);
      reports_.push_back(p);
    };
    return updater.Install(ctx, dir_.string(), manifest_);
  }

  std::string Installed() const { return ReadAll(dir_ / kPath); }
  stdfs::path OldPath() const { return dir_ / kPath; }
  std::vector<Progress> Reports() const {
    base::MutexLock lock(mu_);
    return reports_;
  }

 private:
  testsupport::TempDir tmp_;
  stdfs::path dir_;
  release::File entry_;
  release::Manifest manifest_;
  mutable base::Mutex mu_;
  std::vector<Progress> reports_ GUARDED_BY(mu_);
};

const std::string kOld = Random(4 * kMiB, 1);

// Every way a delta can go, fault or not, ends with the exact release, and costs at most the
// whole file and its index; where the change is small, it costs about the change.
TEST(DeltaInstall, ConvergesOnTheReleaseForAtMostTheFileAndItsIndex) {
  struct Case {
    std::string name;
    std::optional<std::string> old;
    std::optional<std::string> staged;
    std::string content;
    std::string index;  // none: 404
    Alter alter;
    std::int64_t mostBlob = -1;  // bytes of content fetched at most, when it is a delta
  };
  const std::string edited = Overwrite(kOld, 2 * kMiB, 1000, 2);
  const std::string grew = std::string(kOld).insert(kMiB, Random(200 * kKiB, 3));
  const std::string shrank = std::string(kOld).erase(3 * kMiB / 2, 300 * kKiB);
  // Eight assets, each a chunk-aligned start the publisher was told about, then re-ordered.
  std::string assets[8];
  for (int i = 0; i < 8; ++i) assets[i] = Random(512 * kKiB, 10 + static_cast<unsigned>(i));
  std::string packed, reordered;
  std::vector<std::uint64_t> packedCuts, reorderedCuts;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7}) {
    if (!packed.empty()) packedCuts.push_back(packed.size());
    packed += assets[i];
  }
  for (int i : {3, 0, 7, 1, 6, 2, 5, 4}) {
    if (!reordered.empty()) reorderedCuts.push_back(reordered.size());
    reordered += assets[i];
  }
  const PriorVersion packedPrior{packed.size(), Digest(packed), packedCuts};

  // Cut every 256 bytes, old and new alike, and changed everywhere: the top and the records
  // take several requests each.
  std::vector<std::uint64_t> grid;
  for (std::uint64_t at = 256; at < kOld.size(); at += 256) grid.push_back(at);
  std::string scattered = kOld;
  for (std::size_t at = 1000; at < scattered.size(); at += 64 * kKiB) scattered[at] ^= 1;
  const std::string fineIndex =
      IndexOf(scattered, grid, {PriorVersion{kOld.size(), Digest(kOld), grid}});

  const std::string index = IndexOf(edited);
  std::string badTop = index;
  badTop[TopSize(index) - 1] ^= 1;
  std::string corruptOld = Overwrite(kOld, kMiB / 2, 64 * kKiB, 4);

  auto flipInRange = [](const FaultRequest& r, FaultReply& reply) {
    if (!ForIndex(r) && Closed(r) && !reply.body.empty()) reply.body[reply.body.size() / 2] ^= 1;
  };
  auto ignoreRanges = [&](const FaultRequest& r, FaultReply& reply) {
    if (!Ranged(r)) return;
    reply = FaultReply{};
    reply.body = ForIndex(r) ? index : edited;
  };
  auto gzipRanges = [&](const FaultRequest& r, FaultReply& reply) {
    if (!Ranged(r)) return;
    reply = FaultReply{};
    reply.headers = {{"Content-Encoding", "gzip"}};
    reply.body = ForIndex(r) ? index : edited;
  };
  // The old file changes under the delta once it has been cut, after the edit.
  std::string oldPath;
  auto changeOld = [&](const FaultRequest& r, FaultReply&) {
    if (!ForIndex(r) && Closed(r)) {
      std::fstream f(oldPath, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(3 * kMiB);
      f << "changed";
    }
  };

  // The old file changes at its first chunk once cut, and a range is due right after it: nothing
  // is fetched before that chunk's check is back, so the download that takes over from the
  // start makes the whole cost no more than the file's.
  const std::string nearStart = Overwrite(kOld, 1000, 10, 7);
  const std::string nearStartIndex =
      IndexOf(nearStart, grid, {PriorVersion{kOld.size(), Digest(kOld), grid}});
  auto changeOldStart = [&](const FaultRequest& r, FaultReply&) {
    auto range = r.Header("Range");
    // Records come after the cut, the top before it.
    if (ForIndex(r) && range && std::stoull(range->substr(6)) >= TopSize(nearStartIndex)) {
      std::fstream f(oldPath, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);
      f << "changed";
    }
  };

  const Case cases[] = {
      {"a localized change", kOld, {}, edited, index, {}, 600 * kKiB},
      {"a file that grew", kOld, {}, grew, IndexOf(grew), {}, 800 * kKiB},
      {"a file that shrank", kOld, {}, shrank, IndexOf(shrank), {}, 600 * kKiB},
      // Cut at the old version's asset starts, every asset is found again wherever it went.
      {"assets re-ordered",
       packed,
       {},
       reordered,
       IndexOf(reordered, reorderedCuts, {packedPrior}),
       {},
       0},
      {"a scattered change under a fine-cut index", kOld, {}, scattered, fineIndex, {}, 64 * 256},
      {"content nothing like the old",
       kOld,
       {},
       Random(4 * kMiB, 5),
       IndexOf(Random(4 * kMiB, 5)),
       {}},
      {"no index", kOld, {}, edited, "", {}},
      {"a corrupted chunk in a range", kOld, {}, edited, index, flipInRange},
      {"a corrupted index top", kOld, {}, edited, badTop, {}},
      {"an index of other content", kOld, {}, edited, IndexOf(edited, {}, {}, kOld), {}},
      {"a host that ignores ranges", kOld, {}, edited, index, ignoreRanges},
      {"a host that compresses ranges", kOld, {}, edited, index, gzipRanges},
      {"an old file that is itself corrupt", corruptOld, {}, edited, index, {}, 700 * kKiB},
      // Caught at the first chunk it spoils: what was staged before it is kept, the rest is
      // downloaded.
      {"an old file that changes once cut",
       kOld,
       {},
       edited,
       index,
       changeOld,
       static_cast<std::int64_t>(kMiB + 600 * kKiB)},
      {"an old file that changes at its start once cut",
       kOld,
       {},
       nearStart,
       nearStartIndex,
       changeOldStart,
       static_cast<std::int64_t>(kOld.size())},
      // A download cut short left a prefix with a bad byte: what is good of it is kept.
      {"a staged prefix with a bad byte",
       std::nullopt,
       Overwrite(edited.substr(0, 3 * kMiB), 5 * kMiB / 2, 1, 6),
       edited,
       index,
       {},
       static_cast<std::int64_t>(3 * kMiB / 2 + 256 * kKiB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(c.content, c.index, c.alter);
    Installation install(c.content, c.old, c.staged);
    oldPath = install.OldPath().string();
    auto done = install.Run(service.URL());
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_TRUE(install.Installed() == c.content);
    const auto size = static_cast<std::int64_t>(c.content.size());
    EXPECT_LE(service.BlobBytes() + service.IndexBytes(),
              size + static_cast<std::int64_t>(c.index.size()))
        << testing::PrintToString(service.Asked());
    if (c.mostBlob >= 0) {
      EXPECT_LE(service.BlobBytes(), c.mostBlob) << testing::PrintToString(service.Asked());
    }
    auto reports = install.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Phase, "ready");
    EXPECT_EQ(reports.back().Done, reports.back().Total);
    EXPECT_GE(reports.back().Reused, 0);
    EXPECT_LE(reports.back().Reused, size - (c.mostBlob >= 0 ? service.BlobBytes() : 0));
  }
}

// A release without indexes costs one request more per large changed file, and none where
// there is nothing to reuse: no old file and nothing staged, or a file too small to be worth it.
TEST(DeltaInstall, AsksForAnIndexOnlyWhereThereIsSomethingToReuse) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> old;
    std::vector<std::string> asked;
  };
  const std::string small = Random(kDeltaFloor - 1, 7);
  const Case cases[] = {
      {"no old file", kOld, std::nullopt, {"blob"}},
      {"an old file", Overwrite(kOld, 0, 10, 8), kOld, {"index bytes=0-65535", "blob"}},
      {"below the floor", small, Overwrite(small, 0, 10, 9), {"blob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(c.content, "");
    Installation install(c.content, c.old);
    ASSERT_TRUE(install.Run(service.URL()));
    EXPECT_TRUE(install.Installed() == c.content);
    EXPECT_EQ(service.Asked(), c.asked);
  }
}

// What a delta fetched and checked before it was cancelled is not fetched again.
TEST(DeltaInstall, AnInterruptedDeltaResumesWithoutFetchingAgainWhatItHad) {
  std::string content = kOld;
  for (std::size_t at : {kMiB, 2 * kMiB, 3 * kMiB}) content = Overwrite(content, at, 1000, at);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  int ranges = 0;
  Service service(content, IndexOf(content), [&](const FaultRequest& r, FaultReply& reply) {
    // The second range of content never comes: the player quits while it is awaited.
    if (!ForIndex(r) && Closed(r) && ++ranges == 2) {
      ctx.Cancel();
      reply.bodyDelay = std::chrono::seconds(2);
    }
  });
  Installation install(content, kOld);
  ASSERT_FALSE(install.Run(service.URL(), ctx));
  std::vector<std::string> first = service.Asked();
  ASSERT_EQ(std::count_if(first.begin(), first.end(),
                          [](const std::string& a) { return a.starts_with("blob"); }),
            2);
  const std::int64_t before = service.BlobBytes();

  ASSERT_TRUE(install.Run(service.URL()));
  EXPECT_TRUE(install.Installed() == content);
  std::vector<std::string> all = service.Asked();
  const std::vector<std::string> second(all.begin() + static_cast<std::ptrdiff_t>(first.size()),
                                        all.end());
  // The range that arrived whole is not asked again; the one that never came is.
  EXPECT_THAT(second, testing::Not(testing::Contains(first[1])));
  EXPECT_THAT(second, testing::Contains(first[2]));
  // Two ranges of content remain, and they are all that is fetched.
  EXPECT_EQ(std::count_if(second.begin(), second.end(),
                          [](const std::string& a) { return a.starts_with("blob"); }),
            2);
  EXPECT_LT(service.BlobBytes() - before, static_cast<std::int64_t>(kMiB));
}

// The reports of a delta reach the total, and say how much of it came from the old file.
TEST(DeltaInstall, ProgressCountsReusedBytes) {
  const std::string content = Overwrite(kOld, 2 * kMiB, 1000, 2);
  Service service(content, IndexOf(content));
  Installation install(content, kOld);
  ASSERT_TRUE(install.Run(service.URL()));
  const auto size = static_cast<std::int64_t>(content.size());
  auto reports = install.Reports();
  ASSERT_FALSE(reports.empty());
  const auto total = size + static_cast<std::int64_t>(kClient.size());
  EXPECT_EQ(reports.back(), (Progress{"ready", "", total, total, size - service.BlobBytes()}));
  std::int64_t done = 0, reused = 0;
  for (const Progress& p : reports) {
    EXPECT_GE(p.Done, done);
    EXPECT_GE(p.Reused, reused);
    EXPECT_LE(p.Reused, p.Done);
    done = p.Done;
    reused = p.Reused;
  }
}

}  // namespace
}  // namespace update
