#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/base/io.h"
#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"
#include "internal/update/install_file.h"
#include "internal/update/local_check.h"
#include "internal/update/updater.h"
#include "tests/fault_server.h"
#include "tests/files.h"

namespace update {

using fs::copyHashed;
using fs::HashResult;
using fs::Root;
using release::File;
using release::Manifest;

namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ReadAll;
using testsupport::WriteFile;

stdfs::perms Mode(const stdfs::path& p) { return stdfs::status(p).permissions(); }

// The release service's blobs/<digest> on a loopback server: ranges honoured, 404 for anything
// unknown, and one blob that can be made to stall after some bytes to hold a download in flight.
class BlobServer {
 public:
  std::string URL() const { return server_.URL() + "/release/"; }
  void Blob(const std::string& content) {
    base::MutexLock lock(mu_);
    blobs_["/release/blobs/" + fs::HashBytes(content)] = content;
  }
  // A negative count stops the stalling.
  void StallAfter(const std::string& content, std::int64_t bytes) {
    base::MutexLock lock(mu_);
    stall_["/release/blobs/" + fs::HashBytes(content)] = bytes;
  }
  // Requests seen, e.g. "blobs/<digest> range=bytes=5-".
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      auto range = r.Header("Range");
      out.push_back(r.path.substr(r.path.find("blobs/")) + (range ? " range=" + *range : ""));
    }
    return out;
  }
  int Stalled() const { return stalled_.load(); }

 private:
  testsupport::FaultReply Answer(const testsupport::FaultRequest& r) {
    base::MutexLock lock(mu_);
    auto it = blobs_.find(r.path);
    if (it == blobs_.end()) {
      testsupport::FaultReply missing;
      missing.status = 404;
      return missing;
    }
    auto reply = testsupport::ServeContent(r, it->second);
    if (auto s = stall_.find(r.path); s != stall_.end() && s->second >= 0) {
      reply.stallAfter = s->second;
      ++stalled_;
    }
    return reply;
  }

  base::Mutex mu_;
  std::map<std::string, std::string> blobs_ GUARDED_BY(mu_);
  std::map<std::string, std::int64_t> stall_ GUARDED_BY(mu_);
  std::atomic<int> stalled_{0};
  testsupport::FaultServer server_{[this](const auto& r) { return Answer(r); }};
};

File Entry(const std::string& path, const std::string& content, bool executable = false) {
  return File{path, fs::HashBytes(content), static_cast<std::int64_t>(content.size()), executable};
}

const std::string kClient = "#!/bin/sh\necho client\n";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.Path();
    dir_ = base_ / "game";
    stdfs::create_directories(dir_);
    updater_.BaseURL = server_.URL();
    updater_.Progress = [this](const Progress& p) {
      base::MutexLock lock(mu_);
      reports_.push_back(p);
    };
    manifest_.Schema = 1;
    manifest_.Version = "1.4.0";
    manifest_.Target = "darwin-amd64";
  }

  // Adds an entry to the manifest and its content to the server.
  void Add(const std::string& path, const std::string& content, bool executable = false) {
    manifest_.Files.push_back(Entry(path, content, executable));
    server_.Blob(content);
  }

  base::Status Run(const base::Context& ctx = base::Context::Background()) {
    return updater_.Install(ctx, dir_.string(), manifest_);
  }

  std::vector<Progress> Reports() {
    base::MutexLock lock(mu_);
    return reports_;
  }
  std::vector<std::string> Phases(const std::string& phase) {
    std::vector<std::string> files;
    for (const Progress& p : Reports()) {
      if (p.Phase == phase) files.push_back(p.File);
    }
    return files;
  }

  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (auto& e : stdfs::directory_iterator(dir_ / ".downloads"))
      out.push_back(e.path().filename());
    return out;
  }

  BlobServer server_;
  Updater updater_;
  Manifest manifest_;
  testsupport::TempDir tmp_;
  stdfs::path base_, dir_;
  base::Mutex mu_;
  std::vector<Progress> reports_ GUARDED_BY(mu_);
};

TEST_F(InstallTest, FreshInstallPutsEveryFileInPlace) {
  ::umask(077);  // the modes of installed files must not depend on it
  Add("quarrowen-client", kClient, true);
  Add("visuals/a/b/tree.png", "tree pixels");
  Add("thingdb.json", "{}");
  ASSERT_TRUE(Run()) << Run().error().Text();

  EXPECT_EQ(ReadAll(dir_ / "quarrowen-client"), kClient);
  EXPECT_EQ(ReadAll(dir_ / "visuals/a/b/tree.png"), "tree pixels");
  EXPECT_EQ(Mode(dir_ / "quarrowen-client"), stdfs::perms(0755));
  EXPECT_EQ(Mode(dir_ / "thingdb.json"), stdfs::perms(0644));
  EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.4.0\ndarwin-amd64\n");
  EXPECT_EQ(Mode(dir_ / ".installed"), stdfs::perms(0600));
  EXPECT_EQ(Mode(dir_ / ".downloads"), stdfs::perms(0700));
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed.tmp"));
  ::umask(022);
}

TEST_F(InstallTest, ProgressOfAFreshInstallEndsWithDoneEqualToTotal) {
  Add("quarrowen-client", kClient, true);
  Add("thingdb.json", "{\"things\":[]}");
  ASSERT_TRUE(Run());
  auto reports = Reports();
  const std::int64_t total = static_cast<std::int64_t>(kClient.size() + 13);
  ASSERT_GE(reports.size(), 5u);
  // Two "checking" reports (nothing matches yet), downloads in between, "ready" last.
  EXPECT_EQ(reports[0], (Progress{"checking", "quarrowen-client", 0, total}));
  EXPECT_EQ(reports[1], (Progress{"checking", "thingdb.json", 0, total}));
  EXPECT_EQ(reports.back(), (Progress{"ready", "", total, total}));
  for (std::size_t i = 2; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].Phase, "downloading");
    EXPECT_EQ(reports[i].Total, total);
  }
}

TEST_F(InstallTest, SecondPassDownloadsNothingAndRewritesTheRecord) {
  Add("quarrowen-client", kClient, true);
  Add("thingdb.json", "{}");
  ASSERT_TRUE(Run());
  const auto requests = server_.Seen().size();
  {
    base::MutexLock lock(mu_);
    reports_.clear();
  }
  stdfs::remove(dir_ / ".installed");
  // A matching executable that lost its mode gets it back; a plain file keeps what it has.
  stdfs::permissions(dir_ / "quarrowen-client", stdfs::perms(0644));
  stdfs::permissions(dir_ / "thingdb.json", stdfs::perms(0755));

  ASSERT_TRUE(Run());
  EXPECT_EQ(server_.Seen().size(), requests);
  EXPECT_EQ(Mode(dir_ / "quarrowen-client"), stdfs::perms(0755));
  EXPECT_EQ(Mode(dir_ / "thingdb.json"), stdfs::perms(0755));
  EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.4.0\ndarwin-amd64\n");
  const std::int64_t client = static_cast<std::int64_t>(kClient.size());
  const std::int64_t total = client + 2;
  EXPECT_THAT(Reports(), ElementsAre(Progress{"checking", "quarrowen-client", 0, total},
                                     Progress{"checking", "quarrowen-client", client, total},
                                     Progress{"checking", "thingdb.json", client, total},
                                     Progress{"checking", "thingdb.json", total, total},
                                     Progress{"ready", "", total, total}));
}

// A pass that changed nothing leaves a record that already says what it would write as it is,
// the same file, unflushed; any other record, or a pass that installed something, writes it anew.
TEST_F(InstallTest, TheRecordIsRewrittenOnlyWhenItWouldChange) {
  Add("quarrowen-client", kClient, true);
  ASSERT_TRUE(Run());
  {
    base::MutexLock lock(mu_);
    reports_.clear();
  }
  struct Case {
    const char* name;
    std::function<void()> before;
    bool kept;
  } cases[] = {
      {"the same bytes", [] {}, true},
      {"another release", [&] { WriteFile(dir_ / ".installed", "1.3.0\ndarwin-amd64\n"); }, false},
      {"the same bytes and more",
       [&] { WriteFile(dir_ / ".installed", "1.4.0\ndarwin-amd64\n\n"); }, false},
      {"a link to the same bytes",
       [&] {
         WriteFile(dir_ / "elsewhere", "1.4.0\ndarwin-amd64\n");
         stdfs::remove(dir_ / ".installed");
         stdfs::create_symlink("elsewhere", dir_ / ".installed");
       },
       false},
      {"the same bytes, a file to install", [&] { stdfs::remove(dir_ / "quarrowen-client"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    struct stat was {};
    ASSERT_EQ(::lstat((dir_ / ".installed").c_str(), &was), 0);
    ASSERT_TRUE(Run());
    struct stat now {};
    ASSERT_EQ(::lstat((dir_ / ".installed").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == was.st_ino, c.kept);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.4.0\ndarwin-amd64\n");
    EXPECT_EQ(Phases("ready").size(), 1u);
    base::MutexLock lock(mu_);
    reports_.clear();
  }
}

// The reports of checking, computed by hashing each file in turn before the pass; the pass
// hashes on several threads and must report exactly these, in this order.
std::vector<Progress> SequentialChecking(const stdfs::path& dir, const Manifest& manifest) {
  auto root = Root::Open(dir.string());
  std::int64_t total = 0, done = 0;
  for (const File& f : manifest.Files) total += f.Size;
  std::vector<Progress> out;
  for (const File& f : manifest.Files) {
    out.push_back(Progress{"checking", f.Path.str(), done, total});
    if (matches(*root, f)) out.push_back(Progress{"checking", f.Path.str(), done += f.Size, total});
  }
  return out;
}

TEST_F(InstallTest, CheckingReportsInManifestOrderWhateverTheThreadsDo) {
  // Installed, missing, other bytes, other size and shared content over a few hundred entries,
  // some of them large so that hashing overlaps; installed executables have lost their mode.
  std::vector<std::string> fixedModes;
  Add("quarrowen-client", kClient, true);
  std::string previous;
  for (int i = 0; i < 240; ++i) {
    const std::string path = "visuals/set" + std::to_string(i % 5) + "/item" + std::to_string(i);
    const auto size = static_cast<std::size_t>(i % 30 == 0 ? (2 << 20) + i : i * 577 % 40000);
    std::string content(size, static_cast<char>('a' + i % 26));
    if (i % 7 == 3) content = previous;
    previous = content;
    const bool executable = i % 11 == 0;
    Add(path, content, executable);
    switch (i % 4) {
      case 0:
        WriteFile(dir_ / path, content);
        stdfs::permissions(dir_ / path, stdfs::perms(0644));
        if (executable) fixedModes.push_back(path);
        break;
      case 1:  // missing
        break;
      case 2:
        WriteFile(dir_ / path, content + "!");
        break;
      case 3:
        if (!content.empty()) content[content.size() / 2] ^= 1;
        WriteFile(dir_ / path, content);
        break;
    }
  }
  const std::vector<Progress> want = SequentialChecking(dir_, manifest_);
  ASSERT_GT(want.size(), manifest_.Files.size() + 50);
  ASSERT_FALSE(fixedModes.empty());

  auto result = Run();
  ASSERT_TRUE(result) << result.error().Text();
  auto reports = Reports();
  ASSERT_GT(reports.size(), want.size());
  EXPECT_EQ(std::vector<Progress>(reports.begin(),
                                  reports.begin() + static_cast<std::ptrdiff_t>(want.size())),
            want);
  EXPECT_NE(reports[want.size()].Phase, "checking");
  for (const auto& path : fixedModes) EXPECT_EQ(Mode(dir_ / path), stdfs::perms(0755)) << path;
}

TEST_F(InstallTest, SharedContentIsDownloadedOnceAndInstalledEverywhere) {
  Add("quarrowen-client", kClient, true);
  Add("assets/one.png", "same bytes");
  Add("assets/two.png", "same bytes");
  Add("visuals/three.png", "same bytes");
  ASSERT_TRUE(Run());
  auto seen = server_.Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "blobs/" + fs::HashBytes("same bytes")), 1);
  for (auto p : {"assets/one.png", "assets/two.png", "visuals/three.png"}) {
    EXPECT_EQ(ReadAll(dir_ / p), "same bytes") << p;
  }
  EXPECT_THAT(Phases("installing"), ElementsAre("assets/two.png", "visuals/three.png"));
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
}

TEST_F(InstallTest, PlayerFilesAndUnlistedFilesAreNeverTouched) {
  WriteFile(dir_ / "settings.json", "mine");
  WriteFile(dir_ / "dataClient/userdata/save.dat", "progress");
  WriteFile(dir_ / "old-release-file.asset", "old");
  const std::string unneeded(64, 'a');
  WriteFile(dir_ / ".downloads" / (unneeded + ".part"), "other release");
  Add("quarrowen-client", kClient, true);
  Add("dataClient/maps/world.json", "{}");
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadAll(dir_ / "settings.json"), "mine");
  EXPECT_EQ(ReadAll(dir_ / "dataClient/userdata/save.dat"), "progress");
  EXPECT_EQ(ReadAll(dir_ / "old-release-file.asset"), "old");
  // Only the staging folder is ever cleaned: of another release's content.
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
}

TEST_F(InstallTest, LinksPointingOutsideNeverLeadToAWriteOutside) {
  const stdfs::path outside = base_ / "outside";
  WriteFile(outside / "victim", "keep me");
  stdfs::create_symlink(outside / "victim", dir_ / "quarrowen-client");
  stdfs::create_symlink("../outside", dir_ / "visuals");
  Add("quarrowen-client", kClient, true);
  Add("visuals/victim", "overwrite");

  auto result = Run();
  ASSERT_FALSE(result);
  // The link standing for a directory is refused; the one at a file's place is replaced.
  EXPECT_THAT(result.error().Text(), HasSubstr("visuals/victim: "));
  EXPECT_EQ(ReadAll(outside / "victim"), "keep me");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(outside), stdfs::directory_iterator()), 1);
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));
}

TEST_F(InstallTest, LinksPlantedAtTheInstallersOwnTemporariesAreReplacedNotFollowed) {
  WriteFile(dir_ / "settings.json", "mine");
  Add("quarrowen-client", kClient, true);
  Add("thingdb.json", "{}");
  stdfs::create_directories(dir_ / ".downloads");
  stdfs::create_symlink("../settings.json",
                        dir_ / ".downloads" / (manifest_.Files[1].SHA256 + ".install"));
  stdfs::create_symlink("settings.json", dir_ / ".installed.tmp");
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadAll(dir_ / "settings.json"), "mine");
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "thingdb.json"));
  EXPECT_FALSE(stdfs::is_symlink(dir_ / ".installed"));
  EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.4.0\ndarwin-amd64\n");
}

TEST_F(InstallTest, ADirectoryWhereAFileBelongsFailsNamingThePath) {
  Add("quarrowen-client", kClient, true);
  Add("thingdb.json", "{}");
  stdfs::create_directories(dir_ / "thingdb.json" / "inner");
  auto result = Run();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Text(), ::testing::StartsWith("thingdb.json: "));
  ASSERT_NE(result.error().Cause(), nullptr) << "the cause stays inspectable";
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));
  EXPECT_THAT(Phases("ready"), ::testing::IsEmpty());
}

TEST_F(InstallTest, FifoAtAManifestPathNeitherHangsNorMatches) {
  Add("quarrowen-client", kClient, true);
  Add("thingdb.json", "{}");
  ASSERT_EQ(::mkfifo((dir_ / "thingdb.json").c_str(), 0644), 0);
  // A blocking open of the FIFO would wait for a writer forever.
  ASSERT_TRUE(Run());
  EXPECT_TRUE(stdfs::is_regular_file(dir_ / "thingdb.json"));
  EXPECT_EQ(ReadAll(dir_ / "thingdb.json"), "{}");
}

TEST_F(InstallTest, InvalidInputFailsBeforeTouchingTheDisk) {
  Add("quarrowen-client", kClient, true);
  Manifest bad = manifest_;
  bad.Files.push_back(Entry("settings.json", "x"));
  auto invalid = updater_.Install(base::Context::Background(), dir_.string(), bad);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "invalid release file \"settings.json\"");

  updater_.BaseURL = "http://updates.example.org/";
  auto insecure = Run();
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().Text(),
            "updates require HTTPS (or explicit -allow-insecure for development)");
  EXPECT_TRUE(stdfs::is_empty(dir_));
  EXPECT_TRUE(server_.Seen().empty());
}

TEST_F(InstallTest, MissingContentFailsWithTheRepresentativesPath) {
  Add("quarrowen-client", kClient, true);
  manifest_.Files.push_back(Entry("visuals/gone.png", "never published"));
  manifest_.Files.push_back(Entry("visuals/gone-too.png", "never published"));
  auto result = Run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "visuals/gone.png: download HTTP 404 or invalid range");
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));
}

TEST_F(InstallTest, CancellingDuringDownloadKeepsTheRecordAndThePartialFile) {
  const std::string big(300000, 'z');
  Add("quarrowen-client", kClient, true);
  Add("visuals/big.png", big);
  server_.StallAfter(big, 100000);
  WriteFile(dir_ / ".installed", "1.3.0\ndarwin-amd64\n");

  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    while (server_.Stalled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Let the stalled bytes reach the staged file before pulling the plug.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = Run(ctx);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ECANCELED)) << result.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.3.0\ndarwin-amd64\n");
  EXPECT_EQ(stdfs::file_size(dir_ / ".downloads" / (fs::HashBytes(big) + ".part")), 100000u);
  EXPECT_THAT(Phases("ready"), ::testing::IsEmpty());
}

TEST_F(InstallTest, ACancelledContextStopsBeforeTheFirstCheck) {
  Add("quarrowen-client", kClient, true);
  WriteFile(dir_ / "quarrowen-client", kClient);
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  ctx.Cancel();
  auto result = Run(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "context canceled");
  EXPECT_THAT(Reports(), ::testing::IsEmpty());
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));
}

// What another release left in the staging folder goes, at the start of a pass (so a failed
// pass frees the space too) and at the end; a partial download of this release stays for the
// next pass, and names that are not staged content are left alone.
TEST_F(InstallTest, StagedContentOfOtherReleasesIsRemovedAtTheStartAndTheEnd) {
  const std::string big(300000, 'z');
  Add("quarrowen-client", kClient, true);
  Add("visuals/big.png", big);
  const std::string old = fs::HashBytes("content of an earlier release");
  const std::string oldToo = fs::HashBytes("another one");
  const std::string mine = fs::HashBytes(big);
  auto stage = [&] {
    stdfs::create_directories(dir_ / ".downloads");
    WriteFile(dir_ / ".downloads" / (old + ".part"), "12 MB left for ever");
    WriteFile(dir_ / ".downloads" / (oldToo + ".install"), "a killed run's copy");
    WriteFile(dir_ / ".downloads" / "notes.txt", "not ours to judge");
    WriteFile(dir_ / ".downloads" / (old + ".part.bak"), "nor this");
  };
  std::vector<std::string> kept = {"notes.txt", old + ".part.bak"};
  std::sort(kept.begin(), kept.end());

  // A failed pass: the download of the big file stops half-way.
  stage();
  server_.StallAfter(big, 100000);
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    while (server_.Stalled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  ASSERT_FALSE(Run(ctx));
  canceller.join();
  auto left = Leftovers();
  std::sort(left.begin(), left.end());
  std::vector<std::string> partial = kept;
  partial.push_back(mine + ".part");
  std::sort(partial.begin(), partial.end());
  EXPECT_EQ(left, partial) << "only this release's partial download and foreign names stay";

  // A successful pass after new litter appeared meanwhile.
  server_.StallAfter(big, -1);
  stage();
  ASSERT_TRUE(Run());
  left = Leftovers();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(ReadAll(dir_ / "visuals/big.png"), big);
}

// Runs `step` with writes past `most` bytes of a file refused (EFBIG, as a full disk would refuse
// them). Only `step` writes while the limit holds; it is lifted before anything else runs.
base::Status WithFileSizeLimit(rlim_t most, const std::function<base::Status()>& step) {
  struct rlimit old {};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited {
    most, old.rlim_max
  };
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  base::Status result = step();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  return result;
}

// A re-run that finds everything in place writes only the record; when that fails (here over a
// file-size limit, as on a full disk), the error says which file.
TEST_F(InstallTest, AFailedRecordNamesItsFile) {
  Add("quarrowen-client", kClient, true);
  ASSERT_TRUE(Run());
  WriteFile(dir_ / ".installed", "1.3.0\ndarwin-amd64\n");
  auto result = WithFileSizeLimit(0, [this] { return Run(); });
  ASSERT_FALSE(result);
  const std::string err = result.error().Text();
  EXPECT_EQ(err, "write .installed.tmp: File too large");
  EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.3.0\ndarwin-amd64\n");
}

// The flush calls handed to the Updater: the flush numbered `failingFlush` (counting from 1)
// fails with EIO, every other one is the system's. Plain functions, so the count is global.
std::atomic<int> flushes{0};
std::atomic<int> failingFlush{0};
int FlushFailingOnce(int fd) {
  if (++flushes == failingFlush) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// After a failed flush the staged bytes still read back whole from the kernel's cache, and a
// flush on a new descriptor answers 0 although they may never reach the disk. No pass may then
// put them in place: the content is fetched again from its start, by the same pass or the next.
TEST_F(InstallTest, ContentWhoseFlushFailedIsFetchedAgainNeverTrusted) {
  struct Case {
    std::string name;
    bool twoNames;             // a second name with the same content, which gets a copy first
    int failing;               // which flush of the pass fails
    std::vector<bool> passes;  // the outcome of each pass, until one succeeds
    std::size_t fetches;       // a staged file whose own flush succeeded is kept
  };
  const Case cases[] = {
      {"the download's flush of the staged file", false, 1, {true}, 2},
      {"the flush before the staged file is renamed into place", false, 2, {false, true}, 2},
      {"the flush of the copy for another name", true, 2, {false, true}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    BlobServer server;
    server.Blob(kClient);
    updater_.BaseURL = server.URL();
    manifest_.Files = {Entry("quarrowen-client", kClient, true)};
    if (c.twoNames) manifest_.Files.push_back(Entry("backup/quarrowen-client", kClient, true));
    flushes = 0;
    failingFlush = c.failing;
    updater_.Flush = fs::FlushCalls{nullptr, FlushFailingOnce};
    std::vector<bool> passes;
    for (int pass = 0; pass < 3 && (passes.empty() || !passes.back()); ++pass) {
      passes.push_back(Run().has_value());
    }
    EXPECT_EQ(passes, c.passes);
    const std::string blob = "blobs/" + fs::HashBytes(kClient);
    EXPECT_EQ(server.Seen(), std::vector<std::string>(c.fetches, blob));
    for (const File& f : manifest_.Files) EXPECT_EQ(ReadAll(dir_ / f.Path.str()), kClient);
    // No copy whose flush failed is left behind to be taken for one that did not.
    EXPECT_FALSE(stdfs::exists(dir_ / ".downloads" / (fs::HashBytes(kClient) + ".install")));
  }
}

TEST(MatchesTest, OnlyARegularFileWithTheEntrysSizeAndDigestMatches) {
  testsupport::TempDir tmp;
  const stdfs::path dir = tmp.Path();
  WriteFile(dir / "root/good", "content");
  WriteFile(dir / "root/short", "conten");
  WriteFile(dir / "root/other", "CONTENT");
  WriteFile(dir / "outside/good", "content");
  stdfs::create_directories(dir / "root/dir");
  ASSERT_EQ(::mkfifo((dir / "root/fifo").c_str(), 0644), 0);
  stdfs::create_symlink("good", dir / "root/inside_link");
  stdfs::create_symlink("../outside/good", dir / "root/outside_link");
  auto root = Root::Open((dir / "root").string());
  ASSERT_TRUE(root);
  struct Case {
    const char* path;
    bool want;
  } cases[] = {{"good", true}, {"inside_link", true}, {"short", false},   {"other", false},
               {"dir", false}, {"fifo", false},       {"missing", false}, {"outside_link", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(matches(*root, Entry(c.path, "content")), c.want) << c.path;
  }
}

TEST(InstallFileTest, RefusesAStagedFileThatChangedAndLeavesNoCopy) {
  testsupport::TempDir tmp;
  const stdfs::path dir = tmp.Path();
  const File entry = Entry("assets/x.json", "expected");
  WriteFile(dir / ".downloads/staged.part", "tampered");
  WriteFile(dir / "assets/x.json", "old");
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  auto result = installFile(*root, ".downloads/staged.part", entry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "staged file checksum mismatch");
  EXPECT_EQ(ReadAll(dir / "assets/x.json"), "old");
  EXPECT_FALSE(stdfs::exists(dir / ".downloads" / (entry.SHA256 + ".install")));
}

TEST(InstallStagedTest, PutsTheStagedFileItselfInPlaceOnlyWhenItIsUnchangedAndAlone) {
  testsupport::TempDir tmp;
  const stdfs::path dir = tmp.Path();
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  const std::string staged = ".downloads/staged.part";

  // The content itself moves: one file, the executable mode, nothing left in staging.
  File tool = Entry("bin/tool", "#!/bin/sh\n");
  tool.Executable = true;
  WriteFile(dir / staged, "#!/bin/sh\n");
  ASSERT_TRUE(InstallStaged(*root, staged, tool));
  EXPECT_EQ(ReadAll(dir / "bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(stdfs::status(dir / "bin/tool").permissions(), stdfs::perms(0755));
  EXPECT_FALSE(stdfs::exists(dir / staged));

  // Content that changed after its download is refused; the old file and the staged one stay.
  const File data = Entry("assets/x.json", "expected");
  WriteFile(dir / "assets/x.json", "old");
  WriteFile(dir / staged, "tampered");
  auto refused = InstallStaged(*root, staged, data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "staged file checksum mismatch");
  EXPECT_EQ(ReadAll(dir / "assets/x.json"), "old");
  EXPECT_EQ(ReadAll(dir / staged), "tampered");

  // A staged name that shares its file with another name (here a player's) is copied: the
  // player's file never becomes an installed one.
  WriteFile(dir / "mine.txt", "expected");
  const stdfs::perms mode = stdfs::status(dir / "mine.txt").permissions();
  stdfs::remove(dir / staged);
  stdfs::create_hard_link(dir / "mine.txt", dir / staged);
  ASSERT_TRUE(InstallStaged(*root, staged, data));
  EXPECT_EQ(ReadAll(dir / "assets/x.json"), "expected");
  EXPECT_FALSE(stdfs::equivalent(dir / "assets/x.json", dir / "mine.txt"));
  EXPECT_EQ(stdfs::status(dir / "mine.txt").permissions(), mode);

  // A link standing at the staged name is not moved into place as a link.
  stdfs::remove(dir / staged);
  stdfs::create_symlink("../mine.txt", dir / staged);
  ASSERT_TRUE(InstallStaged(*root, staged, data));
  EXPECT_FALSE(stdfs::is_symlink(dir / "assets/x.json"));
  EXPECT_EQ(ReadAll(dir / "assets/x.json"), "expected");
  EXPECT_EQ(ReadAll(dir / "mine.txt"), "expected");
}

#ifdef __linux__
// Marks a file immutable, which refuses even root a mode change; false where the file system or
// the process's privileges do not allow it.
bool SetImmutable(const stdfs::path& path, bool on) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}
#endif

// A failed install step says which step failed and on which of the files it works with (the
// staged file or the copy beside it), in front of the cause.
TEST(InstallStepsTest, AFailureNamesTheStepAndItsFile) {
  const File entry = Entry("data/x.bin", "content");
  const std::string staged = ".downloads/" + entry.SHA256 + ".part";
  const std::string copy = ".downloads/" + entry.SHA256 + ".install";
  struct Case {
    const char* name;
    std::function<bool(const stdfs::path& dir)> plant;  // false: the fault cannot be made here
    std::function<base::Status(const Root&)> step;
    std::string want;
    std::function<void(const stdfs::path& dir)> undo = [](const stdfs::path&) {};
  } cases[] = {
      {"staged name is a folder",
       [&](const stdfs::path& dir) { return stdfs::create_directories(dir / staged); },
       [&](const Root& root) { return InstallStaged(root, staged, entry); },
       "read " + staged + ": Is a directory"},
      {"copy over a full disk",
       [&](const stdfs::path& dir) {
         WriteFile(dir / staged, "content");
         return true;
       },
       [&](const Root& root) {
         return WithFileSizeLimit(1, [&] { return installFile(root, staged, entry); });
       },
       "write " + copy + ": File too large"},
#ifdef __linux__
      {"staged file refuses its mode",
       [&](const stdfs::path& dir) {
         // Staged as a download leaves it, before it is given its mode.
         WriteFile(dir / staged, "content");
         stdfs::permissions(dir / staged, stdfs::perms(0600));
         return SetImmutable(dir / staged, true);
       },
       [&](const Root& root) { return InstallStaged(root, staged, entry); },
       "chmod " + staged + ": Operation not permitted",
       [&](const stdfs::path& dir) { SetImmutable(dir / staged, false); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    const stdfs::path dir = tmp.Path();
    if (!c.plant(dir)) {
      std::cerr << c.name << ": the fault cannot be planted here, skipped\n";
      continue;
    }
    auto root = Root::Open(dir.string());
    ASSERT_TRUE(root);
    auto result = c.step(*root);
    c.undo(dir);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), c.want);
    EXPECT_FALSE(stdfs::exists(dir / "data/x.bin"));
  }
}

// A download that cannot write its staged file says so, and which file, after the path it was
// for.
TEST_F(InstallTest, AFailedDownloadWriteNamesTheStagedFile) {
  Add("quarrowen-client", kClient, true);
  auto result = WithFileSizeLimit(1, [this] { return Run(); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "quarrowen-client: write .downloads/" +
                                       manifest_.Files[0].SHA256 + ".part: File too large");
}

// A reader that hands out its bytes, then fails.
class FailingReader final : public base::Reader {
 public:
  explicit FailingReader(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (bytes_.empty()) return base::FailErrno(EIO);
    std::size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_.erase(0, n);
    return n;
  }

 private:
  std::string bytes_;
};

TEST(CopyHashedTest, DigestAndCountDescribeWhatWasCopied) {
  char pattern[] = "/tmp/copy_hashed.XXXXXX";
  int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::string big(3 << 20, 'q');  // several buffers' worth
  base::MemoryReader whole(big);
  HashResult ok = copyHashed(fd, whole);
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.size, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(ok.digest, fs::HashBytes(big));
  EXPECT_EQ(ReadAll(pattern), big);

  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  FailingReader broken("partial");
  HashResult part = copyHashed(fd, broken);
  ASSERT_TRUE(part.err);
  EXPECT_TRUE(part.err->Is(EIO));
  EXPECT_EQ(part.size, 7);
  EXPECT_EQ(part.digest, fs::HashBytes("partial"));
  EXPECT_EQ(ReadAll(pattern), "partial");
  ::close(fd);
  ::unlink(pattern);

  int readOnly = ::open("/dev/null", O_RDONLY);
  base::MemoryReader some("abc");
  HashResult refused = copyHashed(readOnly, some);
  EXPECT_TRUE(refused.err);
  EXPECT_EQ(refused.size, 0);
  ::close(readOnly);
}

}  // namespace
}  // namespace update
