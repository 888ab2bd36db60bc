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
#include <thread>
#include <utility>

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

release::ChunkHash Digest(const std::string& content) { return release::HashChunk(content); }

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

// Several ranges in one request, as only a delta asks.
bool Many(const FaultRequest& r) {
  auto range = r.Header("Range");
  return range && range->find(',') != std::string::npos;
}
std::int64_t RangesIn(const FaultRequest& r) {
  auto range = r.Header("Range");
  return range ? 1 + std::count(range->begin(), range->end(), ',') : 0;
}
// The delimiter and header fields of one part, at most.
constexpr std::int64_t kMostFraming = 160;

// The ranges of a request as asked: "bytes=0-9,20-29" -> {"0-9", "20-29"}.
std::vector<std::string> RangesOf(const std::string& asked) {
  std::vector<std::string> out;
  auto at = asked.find("bytes=");
  if (at == std::string::npos) return out;
  std::string rest = asked.substr(at + 6);
  for (std::size_t comma; (comma = rest.find(',')) != std::string::npos;) {
    out.push_back(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  out.push_back(rest);
  return out;
}

// The release service: one blob and, unless empty, its index, answering several ranges as
// `many` says; counts the body bytes it sends for each.
class Service {
 public:
  Service(std::string content, std::string index, Alter alter = {},
          testsupport::ManyRanges many = testsupport::ManyRanges::kParts)
      : content_(std::move(content)),
        index_(std::move(index)),
        alter_(std::move(alter)),
        many_(many) {}

  std::string URL() const { return server_.URL(); }
  std::int64_t BlobBytes() const {
    return server_.BodyBytesSent([](const FaultRequest& r) { return !ForIndex(r); });
  }
  std::int64_t IndexBytes() const { return server_.BodyBytesSent(ForIndex); }
  // Content bytes sent, less at most what framing the parts of an answer to several ranges
  // takes.
  std::int64_t BlobPayload() const {
    std::int64_t framing = 0;
    for (const auto& r : Requests()) {
      if (!ForIndex(r) && Many(r)) framing += kMostFraming * (1 + RangesIn(r));
    }
    return std::max<std::int64_t>(BlobBytes() - framing, 0);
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
      reply = testsupport::ServeContent(r, content_, many_);
    } else if (r.path == blob + ".chunks" && !index_.empty()) {
      reply = testsupport::ServeContent(r, index_, many_);
    } else {
      reply.status = 404;
    }
    if (alter_) alter_(r, reply);
    return reply;
  }

  const std::string content_;
  const std::string index_;
  const Alter alter_;
  const testsupport::ManyRanges many_;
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
      EXPECT_LE(service.BlobPayload(), c.mostBlob) << testing::PrintToString(service.Asked());
    }
    auto reports = install.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Phase, "ready");
    EXPECT_EQ(reports.back().Done, reports.back().Total);
    EXPECT_GE(reports.back().Reused, 0);
    EXPECT_LE(reports.back().Reused, size - (c.mostBlob >= 0 ? service.BlobPayload() : 0));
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

// What a delta fetched and checked before it was cancelled is not fetched again, even from the
// middle of an answer to several ranges.
TEST(DeltaInstall, AnInterruptedDeltaResumesWithoutFetchingAgainWhatItHad) {
  std::string content = kOld;
  for (std::size_t at : {kMiB, 2 * kMiB, 3 * kMiB}) content = Overwrite(content, at, 1000, at);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  std::jthread quit;
  bool stalled = false;
  Service service(content, IndexOf(content), [&](const FaultRequest& r, FaultReply& reply) {
    // The first answer stalls in its second part, and the player quits while it is awaited.
    if (ForIndex(r) || !Many(r) || std::exchange(stalled, true)) return;
    const auto second = reply.body.find("\r\n--" + std::string(testsupport::kPartBoundary), 1);
    reply.stallAfter = static_cast<std::int64_t>(second) + 200;
    quit = std::jthread([&ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ctx.Cancel();
    });
  });
  Installation install(content, kOld);
  ASSERT_FALSE(install.Run(service.URL(), ctx));
  std::vector<std::string> first = service.Asked();
  ASSERT_EQ(first.size(), 2u) << testing::PrintToString(first);
  const std::vector<std::string> runs = RangesOf(first[1]);
  ASSERT_EQ(runs.size(), 3u);
  const std::int64_t before = service.BlobBytes();

  ASSERT_TRUE(install.Run(service.URL()));
  EXPECT_TRUE(install.Installed() == content);
  std::vector<std::string> all = service.Asked();
  std::vector<std::string> second;
  for (auto a = all.begin() + static_cast<std::ptrdiff_t>(first.size()); a != all.end(); ++a) {
    if (!a->starts_with("blob")) continue;
    for (const auto& range : RangesOf(*a)) second.push_back(range);
  }
  // The part that arrived whole is not asked again; the two that did not are, and nothing else.
  EXPECT_EQ(second, (std::vector<std::string>{runs[1], runs[2]}));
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

// A change at several places asks for the records and the content of all of them in one
// request each where the host answers several ranges properly, for the same ranges as one by
// one. An answer that is anything else is dropped, never asked again in that install, and the
// same ranges are fetched one by one, still for no more than the file and its index.
TEST(DeltaInstall, AsksForManyRangesAtOnceOnlyOfAHostThatAnswersThemProperly) {
  using testsupport::ManyRanges;
  // Cut every 256 bytes and changed at eight places beyond what the first answer of the index
  // brings: eight groups of records and eight chunks of content to fetch, none adjacent.
  std::vector<std::uint64_t> grid;
  for (std::uint64_t at = 256; at < kOld.size(); at += 256) grid.push_back(at);
  std::string content = kOld;
  constexpr int kSites = 8;
  for (int i = 0; i < kSites; ++i)
    content[kMiB / 2 + static_cast<std::size_t>(i) * 440 * kKiB] ^= 1;
  const std::string index = IndexOf(content, grid, {PriorVersion{kOld.size(), Digest(kOld), grid}});
  auto contentOnly = [&](ManyRanges many) -> Alter {
    return [&content, many](const FaultRequest& r, FaultReply& reply) {
      if (!ForIndex(r) && Many(r)) reply = testsupport::ServeContent(r, content, many);
    };
  };
  struct Case {
    std::string name;
    ManyRanges many;
    Alter alter;
  } cases[] = {
      {"multipart answers", ManyRanges::kParts, {}},
      {"the whole body", ManyRanges::kWholeBody, {}},
      {"one range spanning all", ManyRanges::kCoalesced, {}},
      {"a part of another range", ManyRanges::kWrongPart, {}},
      {"a part cut short", ManyRanges::kTruncated, {}},
      {"another boundary", ManyRanges::kBadBoundary, {}},
      {"a part of another range, of content only", ManyRanges::kParts,
       contentOnly(ManyRanges::kWrongPart)},
      {"a part cut short, of content only", ManyRanges::kParts,
       contentOnly(ManyRanges::kTruncated)},
  };
  // What a host that answers properly was asked, range by range.
  std::vector<std::string> proper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(content, index, c.alter, c.many);
    Installation install(content, kOld);
    ASSERT_TRUE(install.Run(service.URL()));
    EXPECT_TRUE(install.Installed() == content);
    EXPECT_LE(service.BlobBytes() + service.IndexBytes(),
              static_cast<std::int64_t>(content.size() + index.size()));
    const auto requests = service.Requests();
    const auto asked = service.Asked();
    // Every range asked, and those asked alone.
    std::vector<std::string> ranges, alone;
    std::size_t many = 0, lastMany = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (Many(requests[i])) ++many, lastMany = i;
      for (const auto& r : RangesOf(asked[i])) {
        ranges.push_back((ForIndex(requests[i]) ? "index " : "blob ") + r);
        if (!Many(requests[i])) alone.push_back(ranges.back());
      }
    }
    RecordProperty(c.name + ": requests", static_cast<int>(requests.size()));
    if (c.many == ManyRanges::kParts && !c.alter) {
      // The index's top (in two, for it holds a cut every 256 bytes), its records and the
      // content: as few as a delta can ask.
      EXPECT_EQ(requests.size(), 4u) << testing::PrintToString(asked);
      EXPECT_EQ(many, 2u);
      EXPECT_EQ(ranges.size(), 2u + 2 * kSites);
      EXPECT_LE(service.BlobPayload(), kSites * 256);
      proper = ranges;
      continue;
    }
    // One bad answer (to the records, or to the content after good records), after which every
    // range is asked alone.
    const std::size_t multis = c.alter ? 2 : 1;
    EXPECT_EQ(many, multis) << testing::PrintToString(asked);
    EXPECT_EQ(lastMany, multis + 1) << testing::PrintToString(asked);
    EXPECT_LE(service.BlobPayload(), kSites * 256 + 256);
    // Where no part of the bad answer was used, exactly the same ranges follow alone.
    if (c.many == ManyRanges::kWholeBody || c.many == ManyRanges::kCoalesced ||
        c.many == ManyRanges::kBadBoundary) {
      EXPECT_EQ(alone, proper);
    }
  }
}

}  // namespace
}  // namespace update
