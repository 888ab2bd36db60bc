#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "internal/base/thread_annotations.h"
#include "internal/base/unique_fd.h"
#include "internal/fs/hash.h"
#include "internal/fs/root.h"
#include "internal/net/http.h"
#include "internal/update/updater_steps.h"
#include "tests/cancel_later.h"
#include "tests/fault_server.h"

namespace update {

using fs::Root;
using net::HttpClient;
using net::HttpSettings;
using release::File;

namespace {

using testing::HasSubstr;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::FaultServer;
using Script = std::function<FaultReply(const FaultRequest&)>;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// One download against its own server and directory. The server answers request i with
// script[i] when there is one, else serves the content honouring ranges. The sink checks on
// every report that the reported bytes add up to what the staged file holds.
struct Rig {
  explicit Rig(std::string body, HttpSettings quick = {}) : content(std::move(body)) {
    entry = {"data/blob.pak", fs::HashBytes(content), static_cast<std::int64_t>(content.size()),
             false};
    char tmpl[] = "/tmp/download-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto opened = Root::Open(dir);
    if (!opened) throw std::runtime_error(opened.error().Text());
    root.emplace(std::move(*opened));
    (void)root->MkdirAll(".downloads", 0700);
    staged = ".downloads/" + entry.SHA256 + ".part";
    updater.BaseURL = server.URL();
    quick.responseHeaderTimeout = std::chrono::seconds(5);
    updater.HTTP = std::make_shared<HttpClient>(quick);
  }
  ~Rig() { std::filesystem::remove_all(dir); }

  base::Status Run(const base::Context& ctx = base::Context::Background()) {
    auto sink = [this](std::int64_t delta) {
      deltas.push_back(delta);
      struct stat st;
      std::int64_t held = ::stat((dir + "/" + staged).c_str(), &st) == 0 ? st.st_size : -1;
      if (Sum() != held) inStep = false;
    };
    return UpdaterSteps::download(updater, ctx, *updater.HTTP, *root, staged, sink, entry);
  }

  std::int64_t Sum() const {
    return std::accumulate(deltas.begin(), deltas.end(), std::int64_t{0});
  }
  std::string Path() const { return dir + "/" + staged; }
  std::optional<std::string> StagedBytes() const {
    std::ifstream in(Path(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Stage(const std::string& bytes) const { std::ofstream(Path(), std::ios::binary) << bytes; }
  std::vector<FaultRequest> Requests() const { return server.Requests(); }

  std::string content;
  File entry;
  std::string dir;
  std::optional<Root> root;
  std::string staged;
  std::vector<std::int64_t> deltas;
  bool inStep = true;
  void SetScript(std::vector<Script> s) {
    base::MutexLock lock(mu);
    script = std::move(s);
  }

  base::Mutex mu;
  std::vector<Script> script GUARDED_BY(mu);
  std::size_t served GUARDED_BY(mu) = 0;
  Updater updater;
  FaultServer server{[this](const FaultRequest& req) {
    Script reply;
    {
      base::MutexLock lock(mu);
      std::size_t i = served++;
      if (i < script.size()) reply = script[i];
    }
    return reply ? reply(req) : testsupport::ServeContent(req, content);
  }};
};

const std::string kContent = Pattern(300 * 1024 + 17);

Script Cut(std::int64_t after) {
  return [after](const FaultRequest&) {
    FaultReply r;
    r.body = kContent;
    r.cutAfter = after;
    return r;
  };
}

Script Whole(std::string body) {
  return [body](const FaultRequest&) {
    FaultReply r;
    r.body = body;
    return r;
  };
}

std::optional<std::string> RangeOf(const FaultRequest& r) { return r.Header("Range"); }

TEST(Download, FetchesWholeContentIntoAFreshStagedFile) {
  Rig rig(kContent);
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.StagedBytes(), kContent);
  auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/blobs/" + rig.entry.SHA256);
  EXPECT_EQ(RangeOf(reqs[0]), std::nullopt);
  EXPECT_EQ(rig.Sum(), rig.entry.Size);
  EXPECT_TRUE(rig.inStep);
  EXPECT_TRUE(std::all_of(rig.deltas.begin(), rig.deltas.end(), [](auto d) { return d >= 0; }));
  struct stat st;
  ASSERT_EQ(::stat(rig.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Download, UsesOrRepairsWhatIsAlreadyStaged) {
  struct Case {
    std::string name;
    std::string staged;
    std::vector<std::optional<std::string>> ranges;  // Range header of each request made
  };
  std::string wrong = kContent;
  wrong[1000] ^= 1;
  const Case cases[] = {
      {"complete and correct", kContent, {}},
      {"right length, wrong content", wrong, {std::nullopt}},
      {"longer than the entry", kContent + "extra", {std::nullopt}},
      {"a prefix", kContent.substr(0, 1000), {"bytes=1000-"}},
      // Resumed content is verified whole: a bad prefix costs a second, fresh download.
      {"a prefix that is wrong", wrong.substr(0, 2000), {"bytes=2000-", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kContent);
    rig.Stage(c.staged);
    auto st = rig.Run();
    std::vector<std::optional<std::string>> ranges;
    for (const auto& r : rig.Requests()) ranges.push_back(RangeOf(r));
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(rig.StagedBytes(), kContent);
    EXPECT_EQ(rig.Sum(), rig.entry.Size);
    EXPECT_TRUE(rig.inStep);
  }
}

TEST(Download, ACompleteStagedFileIsReportedAtOnce) {
  Rig rig(kContent);
  rig.Stage(kContent);
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.deltas, std::vector<std::int64_t>{rig.entry.Size});
  EXPECT_TRUE(rig.Requests().empty());
}

TEST(Download, EmptyEntryNeedsNoRequest) {
  Rig rig("");
  ASSERT_TRUE(rig.Run());
  EXPECT_TRUE(rig.Requests().empty());
  EXPECT_EQ(rig.StagedBytes(), "");
  EXPECT_EQ(rig.Sum(), 0);
}

TEST(Download, ServerIgnoringTheRangeRestartsFromZero) {
  Rig rig(kContent);
  rig.Stage(kContent.substr(0, 5000));
  rig.SetScript({Whole(kContent)});
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(RangeOf(rig.Requests()[0]), "bytes=5000-");
  EXPECT_EQ(rig.StagedBytes(), kContent);
  // Nothing was counted before the restart, so the first report is 0, not 5000.
  ASSERT_FALSE(rig.deltas.empty());
  EXPECT_EQ(rig.deltas[0], 0);
  EXPECT_EQ(rig.Sum(), rig.entry.Size);
  EXPECT_TRUE(rig.inStep);
}

TEST(Download, RestartAfterCountedBytesReportsThemBack) {
  Rig rig(kContent);
  // The first attempt is cut after 40000 bytes; the second asks for the rest, but the server
  // sends everything again.
  rig.SetScript({Cut(40000), Whole(kContent)});
  ASSERT_TRUE(rig.Run());
  auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(RangeOf(reqs[1]), "bytes=40000-");
  EXPECT_THAT(rig.deltas, testing::Contains(-40000));
  EXPECT_EQ(rig.Sum(), rig.entry.Size);
  EXPECT_TRUE(rig.inStep);
  EXPECT_EQ(rig.StagedBytes(), kContent);
}

TEST(Download, ResumesAfterABodyCutMidway) {
  Rig rig(kContent);
  rig.SetScript({Cut(123456)});
  ASSERT_TRUE(rig.Run());
  auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(RangeOf(reqs[0]), std::nullopt);
  EXPECT_EQ(RangeOf(reqs[1]), "bytes=123456-");
  EXPECT_EQ(rig.StagedBytes(), kContent);
  EXPECT_EQ(rig.Sum(), rig.entry.Size);
  EXPECT_TRUE(rig.inStep);
}

// A host or proxy that answers 416 to every range, however right, would jam a staged prefix for
// good: the prefix is dropped once and the content fetched whole. A 416 to that whole request
// is a real failure, not a reason to go round again.
TEST(Download, ARefusedRangeDropsThePrefixOnceAndFetchesFromTheStart) {
  struct Case {
    std::string name;
    bool refuseWhole;  // 416 to a request without a range too
    std::vector<std::optional<std::string>> ranges;
    std::optional<std::string> stagedAfter;
  };
  const std::string prefix = "bytes=1000-";
  const Case cases[] = {
      {"416 to ranges only", false, {prefix, std::nullopt}, kContent},
      // Each later attempt starts from nothing, so asks without a range.
      {"416 to everything", true, {prefix, std::nullopt, std::nullopt, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kContent);
    rig.Stage(kContent.substr(0, 1000));
    Script refuse = [&c](const FaultRequest& req) {
      if (!RangeOf(req) && !c.refuseWhole) return testsupport::ServeContent(req, kContent);
      FaultReply r;
      r.status = 416;
      r.headers = {{"Content-Range", "bytes */" + std::to_string(kContent.size())}};
      return r;
    };
    rig.SetScript({refuse, refuse, refuse, refuse, refuse});
    auto done = rig.Run();
    std::vector<std::optional<std::string>> ranges;
    for (const auto& r : rig.Requests()) ranges.push_back(RangeOf(r));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_TRUE(rig.StagedBytes() == c.stagedAfter);
    if (c.refuseWhole) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().Text(), "download HTTP 416 or invalid range");
    } else {
      ASSERT_TRUE(done) << done.error().Text();
      EXPECT_EQ(rig.Sum(), rig.entry.Size);
      EXPECT_TRUE(rig.inStep);
    }
  }
}

// A body that stops arriving ends its attempt once it has fallen below the minimum rate for
// the rate's time (one second here, measured over libcurl's few seconds of moving average), not
// at the overall time-out; the next attempt resumes.
TEST(Download, AStalledBodyEndsItsAttemptAndTheNextResumes) {
  HttpSettings settings;
  settings.overallTimeout = std::chrono::seconds(30);
  settings.minimumRateTime = std::chrono::seconds(1);
  Rig rig(kContent, settings);
  rig.SetScript({[](const FaultRequest&) {
    FaultReply r;
    r.body = kContent;
    r.stallAfter = 100000;
    return r;
  }});
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.Run());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(RangeOf(reqs[1]), "bytes=100000-");
  EXPECT_EQ(rig.StagedBytes(), kContent);
}

// Content compressed despite "Accept-Encoding: identity" is not the stored content, and the
// error says why rather than reporting a size that does not match.
TEST(Download, ACompressedBodyIsNamedAsSuch) {
  Rig rig(kContent);
  Script gzip = [](const FaultRequest&) {
    FaultReply r;
    r.headers = {{"Content-Encoding", "gzip"}};
    r.body = "\x1f\x8b compressed";
    return r;
  };
  rig.SetScript({gzip, gzip, gzip});
  auto done = rig.Run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Text(), "blobs/" + rig.entry.SHA256 +
                                     ": the body came with Content-Encoding: gzip, not as stored");
}

TEST(Download, OverLongBodyIsCaughtThenFetchedAgain) {
  Rig rig(kContent);
  // An endless body: only one byte past the content may be read before the mismatch shows.
  rig.SetScript({[](const FaultRequest&) {
    FaultReply r;
    r.endless = true;
    return r;
  }});
  ASSERT_TRUE(rig.Run());
  auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The staged file of size + 1 was truncated, not resumed.
  EXPECT_EQ(RangeOf(reqs[1]), std::nullopt);
  EXPECT_EQ(rig.StagedBytes(), kContent);
  EXPECT_EQ(rig.Sum(), rig.entry.Size);
  EXPECT_TRUE(rig.inStep);
}

// Cases where every attempt fails; they wait 1 s and 2 s between attempts, so they run side
// by side.
TEST(Download, GivesUpAfterThreeAttemptsWithTheLastError) {
  struct Case {
    std::string name;
    std::string staged;
    Script reply;
    std::string want;
    std::optional<std::string> stagedAfter;  // what the staged file holds at the end
  };
  auto partial = [](std::string contentRange) {
    return [contentRange](const FaultRequest& req) {
      FaultReply r = testsupport::ServeContent(req, kContent);
      r.status = 206;
      r.headers = {};
      if (!contentRange.empty()) r.headers = {{"Content-Range", contentRange}};
      return r;
    };
  };
  std::string size = std::to_string(kContent.size());
  std::string last = std::to_string(kContent.size() - 1);
  std::string prefix = kContent.substr(0, 100);
  std::string wrong = kContent;
  wrong.back() ^= 1;
  const std::string range206 = "download HTTP 206 or invalid range";
  const Case cases[] = {
      {"other start", prefix, partial("bytes 99-" + last + "/" + size), range206, prefix},
      {"other end", prefix, partial("bytes 100-" + size + "/" + size), range206, prefix},
      {"other total", prefix, partial("bytes 100-" + last + "/" + last), range206, prefix},
      {"unknown total", prefix, partial("bytes 100-" + last + "/*"), range206, prefix},
      {"extra blank", prefix, partial("bytes  100-" + last + "/" + size), range206, prefix},
      {"no Content-Range", prefix, partial(""), range206, prefix},
      {"206 without a range asked", "", partial("bytes 0-" + last + "/" + size), range206, ""},
      {"not found", prefix,
       [](const FaultRequest&) {
         FaultReply r;
         r.status = 404;
         return r;
       },
       "download HTTP 404 or invalid range", prefix},
      {"always one byte too many", "", Whole(kContent + "!"), "download size mismatch",
       kContent + "!"},
      {"always short", "",
       [](const FaultRequest&) {
         FaultReply r;
         r.body = kContent.substr(0, 1000);
         return r;
       },
       "download size mismatch", kContent.substr(0, 1000)},
      {"always other content", "", Whole(wrong), "download checksum mismatch", std::nullopt},
  };
  struct Outcome {
    base::Status status;
    std::size_t requests = 0;
    std::optional<std::string> staged;
  };
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      Rig rig(kContent);
      if (!cases[i].staged.empty()) rig.Stage(cases[i].staged);
      rig.SetScript({cases[i].reply, cases[i].reply, cases[i].reply, cases[i].reply});
      outcomes[i].status = rig.Run();
      outcomes[i].requests = rig.Requests().size();
      outcomes[i].staged = rig.StagedBytes();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(outcomes[i].status);
    EXPECT_EQ(outcomes[i].status.error().Text(), cases[i].want);
    EXPECT_EQ(outcomes[i].requests, 3u);
    EXPECT_EQ(outcomes[i].staged, cases[i].stagedAfter);
  }
}

TEST(Download, CancellationEndsItAtOnce) {
  struct Case {
    std::string name;
    Script reply;
  };
  const Case cases[] = {
      {"during the wait between attempts",
       [](const FaultRequest&) {
         FaultReply r;
         r.status = 500;
         return r;
       }},
      {"during the body",
       [](const FaultRequest&) {
         FaultReply r;
         r.body = kContent;
         r.bodyDelay = std::chrono::seconds(20);
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kContent);
    rig.SetScript({c.reply, c.reply, c.reply});
    rig.updater.HTTP = std::make_shared<HttpClient>();  // long time-outs
    auto ctx = base::Context::WithCancel(base::Context::Background());
    testsupport::CancelLater canceller(ctx, std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    auto st = rig.Run(ctx);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "context canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(rig.Requests().size(), 1u);
  }
}

TEST(Download, AlreadyCancelledContextTouchesNothing) {
  Rig rig(kContent);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  ctx.Cancel();
  auto st = rig.Run(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");
  EXPECT_TRUE(rig.Requests().empty());
  EXPECT_EQ(rig.StagedBytes(), std::nullopt);
}

TEST(Download, StagedFileThatCannotBeOpenedFailsAtOnce) {
  Rig rig(kContent);
  // A directory where the staged file belongs.
  ASSERT_EQ(::mkdir(rig.Path().c_str(), 0700), 0);
  auto start = std::chrono::steady_clock::now();
  auto st = rig.Run();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(EISDIR)) << st.error().Text();
  EXPECT_TRUE(rig.Requests().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace update

namespace update {
namespace {

// Whatever a hostile directory plants at the staged name is replaced, never written through or
// opened for writing.
TEST(DownloadStaging, LinkOrFifoAtTheStagedNameIsReplaced) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    Rig rig(kContent);
    std::string player = rig.dir + "/settings.json";
    std::ofstream(player) << "player";
    base::UniqueFd reader;
    if (fifo) {
      ASSERT_EQ(::mkfifo(rig.Path().c_str(), 0600), 0);
      // A reader of the FIFO sees a hang-up once any writer has come and gone.
      reader = base::UniqueFd(::open(rig.Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reader);
    } else {
      std::filesystem::create_symlink("../settings.json", rig.Path());
    }
    auto done = rig.Run();
    ASSERT_TRUE(done) << done.error().Text();
    if (fifo) {
      struct pollfd p = {reader.Get(), POLLIN, 0};
      ASSERT_GE(::poll(&p, 1, 0), 0);
      EXPECT_EQ(p.revents & POLLHUP, 0) << "the FIFO was opened for writing";
    }
    std::ifstream in(player);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "player")
        << "the download went through the planted name";
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(rig.Path())));
    EXPECT_TRUE(rig.StagedBytes() == kContent);
  }
}

}  // namespace
}  // namespace update
