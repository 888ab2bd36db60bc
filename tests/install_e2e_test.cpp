// The launcher binary against a real nginx over HTTPS, trusting a throwaway CA through
// SSL_CERT_FILE: a headless installation from scratch, the pass that follows it, check-only
// runs, a kill in the middle of downloads, and hostile links in the installation directory.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/base/io.h"
#include "internal/fs/hash.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/release_tree.h"

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string FileDigest(const stdfs::path& p) { return fs::HashBytes(ReadAll(p)); }

// Uses lstat, so a link left at a file's place reports its own mode, 0777 on Linux, and fails a
// comparison with 0644 or 0755. The mask keeps the setuid, setgid and sticky bits, so 04755 does
// not pass for 0755. A missing path gives -1, which equals no mode.
int Mode(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Every name under `dir`, relative, directories with a trailing "/"; links are not followed.
std::set<std::string> Tree(const stdfs::path& dir) {
  std::set<std::string> out;
  for (auto& e : stdfs::recursive_directory_iterator(dir)) {
    std::string name = stdfs::relative(e.path(), dir).string();
    // is_directory() follows links, so without the is_symlink() test a link to a directory would
    // be listed like a real one, with the slash.
    out.insert(e.is_directory() && !e.is_symlink() ? name + "/" : name);
  }
  return out;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class InstallE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.Path();
    docroot_ = base_ / "www";
    // Not created here: a test that needs files in place first makes the directory itself,
    // otherwise the launcher starts with none.
    dir_ = base_ / "game";
    stdfs::create_directories(docroot_);
  }
  // Lets go of the server while tmp_, which holds its document root, still exists.
  void TearDown() override { server_.reset(); }

  // Has to run before Argv, Env, BlobRequests and Launch, which all dereference server_. It also
  // fills entries_, the list ExpectInstalled compares the disk with.
  void Serve(const std::vector<ReleaseFile>& files, const std::string& limitRate = "") {
    auto entries = WriteRelease((docroot_ / "release").string(), "1.0.0", files);
    ASSERT_TRUE(entries) << entries.error().Text();
    entries_ = *entries;
    auto server = Nginx::Start({docroot_.string(), limitRate});
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  std::vector<std::string> Argv(const stdfs::path& dir, bool check = false) {
    std::vector<std::string> argv{LAUNCHER_BINARY, "-headless",   "-dir",
                                  dir.string(),    "-update-url", server_->URL() + "/release/"};
    if (check) argv.push_back("-check");
    return argv;
  }

  Outcome Launch(const stdfs::path& dir, bool check = false) {
    const std::string out = (base_ / "out.txt").string(), err = (base_ / "err.txt").string();
    auto child = Child::Start(Argv(dir, check), Env(), out, err);
    // A launcher that could not be started gives status -1 with the reason in err, so a test's
    // check of the status fails and prints why.
    if (!child) return Outcome{-1, "", child.error().Text()};
    int status = child->Wait();
    // The files are read only after Wait, when the child has finished writing. Later runs use the
    // same two names, so the texts are kept in the Outcome.
    return Outcome{status, ReadAll(out), ReadAll(err)};
  }

  std::vector<std::string> Env() {
    return CleanEnvironment({"SSL_CERT_FILE=" + server_->CAFile()});
  }

  // `from` is a position in the server's whole access log, not among blob requests: with the log's
  // size noted earlier as 6, counting starts at the seventh line. Requests outside blobs/ are left
  // out.
  std::vector<Access> BlobRequests(std::size_t from = 0) {
    std::vector<Access> out;
    auto log = server_->Log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i].path.starts_with("/release/blobs/")) out.push_back(log[i]);
    }
    return out;
  }

  // The tree holds exactly the release, with its modes, the record and the lock file.
  void ExpectInstalled(const std::set<std::string>& extra = {}) {
    std::set<std::string> want = {".downloads/", ".installed", ".temberyl.lock"};
    want.insert(extra.begin(), extra.end());
    for (const auto& e : entries_) {
      SCOPED_TRACE(e.Path);
      EXPECT_EQ(FileDigest(dir_ / e.Path.str()), e.SHA256);
      EXPECT_EQ(Mode(dir_ / e.Path.str()), e.Executable ? 0755 : 0644);
      want.insert(e.Path.str());
      // Adds every parent directory, since Tree lists those too: "visuals/units/knight.png" adds
      // "visuals/units/", then "visuals/", and stops at the empty path.
      for (stdfs::path p = stdfs::path(e.Path.str()).parent_path(); !p.empty();
           p = p.parent_path()) {
        want.insert(p.string() + "/");
      }
    }
    // Equality, not inclusion: a stray temporary or a part left inside .downloads/ would show up
    // as an extra name.
    EXPECT_EQ(Tree(dir_), want);
    EXPECT_EQ(ReadAll(dir_ / ".installed"), "1.0.0\ndarwin-amd64\n");
    EXPECT_EQ(Mode(dir_ / ".installed"), 0600);
  }

  TempDir tmp_;
  stdfs::path base_, docroot_, dir_;
  std::unique_ptr<Nginx> server_;
  std::vector<release::File> entries_;
};

// Six files but five distinct contents, because the two knights share size and seed. One content
// is empty, which leaves four blobs to fetch.
const std::vector<ReleaseFile> kSmallRelease = {
    Generated("quarrowen-client", 200000, 1, true),
    Generated("visuals/units/knight.png", 70000, 2),
    Generated("visuals/units/knight-copy.png", 70000, 2),
    Generated("assets/Audio/Music/theme.ogg", 1 << 20, 3),
    Literal("thingdb.json", "{\"things\":[]}"),
    Literal("lang_empty.json", ""),
};

TEST_F(InstallE2ETest, HeadlessInstallThenNothingToDownloadThenCheckOnly) {
  Serve(kSmallRelease);
  Outcome first = Launch(dir_);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Ready\n");
  EXPECT_EQ(first.err, "");
  ExpectInstalled();
  // Shared content travels once; empty content needs no request at all.
  EXPECT_EQ(BlobRequests().size(), 4u);

  // Both later runs are counted from this position, so the last assertion of the test covers the
  // second run and the check together.
  const auto seen = server_->Log().size();
  Outcome second = Launch(dir_);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "Ready\n");
  EXPECT_THAT(BlobRequests(seen), IsEmpty());
  ExpectInstalled();

  // A directory that does not exist yet: the check succeeds silently even with nothing installed,
  // and leaves only the lock file.
  const stdfs::path fresh = base_ / "checked";
  Outcome check = Launch(fresh, true);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(Tree(fresh), std::set<std::string>{".temberyl.lock"});
  EXPECT_THAT(BlobRequests(seen), IsEmpty());
}

// "Ready" is the headless run's answer; with standard output on a full device it cannot be
// given, and the run says so and fails instead of ending as if it had.
TEST_F(InstallE2ETest, ReadyThatCannotBeWrittenFailsTheRun) {
  Serve(kSmallRelease);
  const std::string err = (base_ / "err.txt").string();
  // Opening /dev/full works and each write to it fails with ENOSPC, so the error appears only when
  // the answer is written.
  auto child = Child::Start(Argv(dir_), Env(), "/dev/full", err);
  ASSERT_TRUE(child) << child.error().Text();
  EXPECT_EQ(child->Wait(), 1);
  EXPECT_THAT(
      ReadAll(err),
      ::testing::MatchesRegex("[0-9/]+ [0-9:]+ write standard output: No space left on device\n"));
  // The failure comes after the installation, so the tree and the record are complete although the
  // status is 1.
  ExpectInstalled();
}

TEST_F(InstallE2ETest, PlayerFilesStayAndALinkAtAFilesPlaceIsReplacedNotFollowed) {
  Serve(kSmallRelease);
  const stdfs::path outside = base_ / "outside";
  WriteFile(outside / "victim", "keep me");
  WriteFile(dir_ / "settings.json", "{\"volume\":3}");
  WriteFile(dir_ / "dataClient/userdata/notes.txt", "mine");
  WriteFile(dir_ / "dataClient/minimap/0.png", "map");
  WriteFile(dir_ / "old-release.asset", "old");
  stdfs::create_directories(dir_ / "visuals/units");
  stdfs::create_symlink(outside / "victim", dir_ / "visuals/units/knight.png");
  // A relative target resolves from the link's own directory, here to the same victim as the
  // absolute link above. Both forms are covered.
  stdfs::create_symlink("../outside/victim", dir_ / "thingdb.json");

  Outcome run = Launch(dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Ready\n");
  EXPECT_EQ(ReadAll(outside / "victim"), "keep me");
  EXPECT_EQ(ReadAll(dir_ / "settings.json"), "{\"volume\":3}");
  EXPECT_EQ(ReadAll(dir_ / "dataClient/userdata/notes.txt"), "mine");
  EXPECT_EQ(ReadAll(dir_ / "dataClient/minimap/0.png"), "map");
  // Directories of the player's files must be named as well, since the comparison is exact.
  // "visuals/" and "visuals/units/" already come from the release entries.
  ExpectInstalled({"settings.json", "old-release.asset", "dataClient/", "dataClient/userdata/",
                   "dataClient/userdata/notes.txt", "dataClient/minimap/",
                   "dataClient/minimap/0.png"});
}

TEST_F(InstallE2ETest, ADirectoryLinkLeadingOutsideFailsTheRunAndWritesNothingThere) {
  Serve(kSmallRelease);
  const stdfs::path outside = base_ / "outside";
  // Mirrors the release's layout below "visuals", so a write that followed the link would land
  // exactly on this file.
  WriteFile(outside / "units/knight.png", "keep me");
  stdfs::create_directories(dir_);
  stdfs::create_symlink(outside, dir_ / "visuals");

  Outcome run = Launch(dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The shortened name fits both knight.png and knight-copy.png, so the test does not depend on
  // which one fails first.
  EXPECT_THAT(run.err, HasSubstr("visuals/units/knight"));
  // Comparing the names as well catches a new file, such as knight-copy.png or a temporary, that
  // the content check would miss.
  EXPECT_EQ(Tree(outside), (std::set<std::string>{"units/", "units/knight.png"}));
  EXPECT_EQ(ReadAll(outside / "units/knight.png"), "keep me");
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));
}

// Bytes the directory already holds toward each distinct content: a complete installation of
// every path that carries it, else its staged part.
std::int64_t HeldBytes(const stdfs::path& dir, const std::vector<release::File>& entries) {
  // Grouped by digest because a staged part is named by digest: paths that share content share one
  // part and count once.
  std::map<std::string, std::vector<const release::File*>> groups;
  for (const auto& e : entries) groups[e.SHA256.str()].push_back(&e);
  std::int64_t held = 0;
  for (const auto& [digest, group] : groups) {
    bool installed = true;
    for (const auto* e : group) installed = installed && FileDigest(dir / e->Path.str()) == digest;
    const stdfs::path part = dir / ".downloads" / (digest + ".part");
    std::error_code ec;
    std::int64_t staged =
        stdfs::exists(part) ? static_cast<std::int64_t>(stdfs::file_size(part, ec)) : 0;
    // A 5 MiB content with 2 MiB staged counts 2 MiB, and the full 5 MiB once all its paths are
    // installed. The minimum keeps an oversized part from counting for more than the content.
    held += installed ? group.front()->Size : std::min(staged, group.front()->Size);
  }
  return held;
}

TEST_F(InstallE2ETest, KilledMidDownloadResumesWithRangesAndConverges) {
  std::vector<ReleaseFile> files = {Generated("quarrowen-client", 3 << 20, 10, true)};
  for (int i = 0; i < 6; ++i) {
    // Size and seed differ for each pack, so no two share content and all seven files need their
    // own download.
    files.push_back(Generated("visuals/pack" + std::to_string(i) + ".png", (5 << 20) + i * 1000,
                              static_cast<std::uint64_t>(20 + i)));
  }
  // Slow enough per connection that the kill lands while every worker is busy.
  Serve(files, "3m");
  std::int64_t total = 0;
  for (const auto& e : entries_) total += e.Size;

  auto child = Child::Start(Argv(dir_), Env());
  ASSERT_TRUE(child) << child.error().Text();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::int64_t staged = 0;
  // Waits for 6 MiB in parts, out of a little over 33 MiB in total, so the kill comes well before
  // the end. The deadline and Ended() keep a stuck or finished run from looping forever.
  while (staged < (6 << 20) && std::chrono::steady_clock::now() < until && !child->Ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Summed afresh on each poll, because parts grow and disappear once installed.
    staged = 0;
    std::error_code ec;
    // With the error code, a .downloads that does not exist yet gives an empty loop instead of an
    // exception.
    for (auto& e : stdfs::directory_iterator(dir_ / ".downloads", ec)) {
      if (e.path().extension() == ".part") staged += static_cast<std::int64_t>(e.file_size(ec));
    }
  }
  child->Signal(SIGKILL);
  // SIGKILL cannot be caught, so the launcher gets no chance to clean up. Death by signal is
  // reported as 128 + 9 = 137, which tells it from a run that exited by itself.
  ASSERT_EQ(child->Wait(), 128 + SIGKILL) << "the run ended before it could be killed";

  // Measured before the second run, which uses up the parts.
  const std::int64_t held = HeldBytes(dir_, entries_);
  ASSERT_GT(held, 0);
  // With nothing held or everything held, the limit on fetched bytes below would prove nothing
  // about resuming.
  ASSERT_LT(held, total);
  EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));

  // nginx logs a request of the killed run only once it notices the closed connection; those
  // late lines must not count as the second run's.
  auto seen = server_->Log().size();
  // Waits for 15 polls in a row without a new line, about 300 ms; a new line resets the count.
  // After 250 polls, about 5 s, it goes on regardless.
  for (int quiet = 0, waited = 0; quiet < 15 && waited < 250; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = server_->Log().size();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  Outcome again = Launch(dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Ready\n");
  ExpectInstalled();

  std::int64_t fetched = 0;
  int ranged = 0;
  std::size_t indexes = 0;
  for (const Access& a : BlobRequests(seen)) {
    if (a.path.ends_with(".chunks")) {
      // This release has no chunk indexes: one look for one per staged large file, no more.
      ++indexes;
      EXPECT_EQ(a.status, 404) << a.path;
      EXPECT_EQ(a.range, "bytes=0-65535");
      continue;
    }
    fetched += a.bytes;
    if (!a.range.empty()) {
      ++ranged;
      EXPECT_EQ(a.status, 206) << a.path;
      // A resumed request starts past zero and has an open end: "bytes=65536-" fits, "bytes=0-"
      // does not.
      EXPECT_THAT(a.range, ::testing::MatchesRegex("bytes=[1-9][0-9]*-"));
    }
  }
  EXPECT_GT(ranged, 0) << "parts left by the killed run are resumed";
  EXPECT_LE(indexes, entries_.size());
  const std::int64_t kBlock = 64 << 10;
  // The second run may fetch what was missing plus 64 KiB per file, 448 KiB for seven files. Once
  // more than that was held, a run that fetched everything anew would break the limit.
  EXPECT_LE(fetched, total - held + kBlock * static_cast<std::int64_t>(entries_.size()));
}

}  // namespace
}  // namespace testsupport
