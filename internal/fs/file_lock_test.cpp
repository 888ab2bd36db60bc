#include "internal/fs/file_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "internal/base/unique_fd.h"
#include "tests/files.h"

#ifdef __linux__
#include <dlfcn.h>

namespace fs {
namespace {
// While not 0, every fstat of this program fails with this error: a fault no file can be made to
// cause, injected by standing in for the C library's function.
std::atomic<int> failFstat{0};
}  // namespace
}  // namespace fs

extern "C" int fstat(int fd, struct stat* st) noexcept {
  if (int code = fs::failFstat.load()) {
    errno = code;
    return -1;
  }
  using Call = int (*)(int, struct stat*);
  static const auto next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fstat"));
  return next(fd, st);
}
#endif

namespace fs {
namespace {

namespace stdfs = std::filesystem;
using ::testing::StartsWith;

class LockTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  const std::string root_ = tmp_.Path();
};

// Runs Lock in a child process and answers whether it got the lock.
bool LockedInChild(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) _exit(Lock(dir).has_value() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LockTest, CreatesDirectoryAndEmptyLockFile) {
  std::string dir = root_ + "/a/b/c";
  auto lock = Lock(dir);
  ASSERT_TRUE(lock.has_value()) << lock.error().Text();
  struct stat st {};
  ASSERT_EQ(stat((dir + "/.temberyl.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(lock->Close().has_value());
  EXPECT_TRUE(stdfs::exists(dir + "/.temberyl.lock"));
}

TEST_F(LockTest, SecondLockFailsInSameAndOtherProcessUntilClosed) {
  auto first = Lock(root_);
  ASSERT_TRUE(first.has_value());

  auto second = Lock(root_);
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().Text(),
              StartsWith("another game, launcher or publisher is using this directory: "));
  ASSERT_NE(second.error().Cause(), nullptr);
  EXPECT_TRUE(second.error().Is(EWOULDBLOCK));
  EXPECT_FALSE(LockedInChild(root_));

  ASSERT_TRUE(first->Close().has_value());
  EXPECT_TRUE(LockedInChild(root_));
  EXPECT_TRUE(Lock(root_).has_value());
}

TEST_F(LockTest, CloseTwiceAndCloseOfNothing) {
  auto lock = Lock(root_);
  ASSERT_TRUE(lock.has_value());
  ASSERT_TRUE(lock->Close().has_value());
  // A descriptor opened after the first Close may reuse the number; the second Close must
  // leave it alone.
  int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto again = lock->Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "file already closed");
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  close(other);

  FileLock none;
  EXPECT_TRUE(none.Close().error().Is(EINVAL));
}

TEST_F(LockTest, ExistingLockFileIsUsedUnchanged) {
  std::string path = root_ + "/.temberyl.lock";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) FAIL() << "cannot create " << path;
    std::fputs("keep", f);
    std::fclose(f);
  }
  chmod(path.c_str(), 0640);
  auto lock = Lock(root_);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(stdfs::file_size(path), 4u);
  EXPECT_EQ(stdfs::status(path).permissions(), stdfs::perms(0640));
}

TEST_F(LockTest, ChildProcessInheritsNeitherFileNorLock) {
  auto lock = Lock(root_);
  ASSERT_TRUE(lock.has_value());
  // The child lists where each of its open descriptors points.
  std::string command = "for f in /proc/self/fd/*; do readlink \"$f\"; done";
  std::FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string listing;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), out)) listing.append(buf.data(), n);
  pclose(out);
  EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr(".temberyl.lock")));
}

// The lock file is opened by path, so it must lead nowhere else: a link at its name (dangling
// or not, inside or out) and anything but a regular file are refused with the lock's message,
// and nothing is created, opened or changed through them.
TEST_F(LockTest, OnlyARegularFileServesAsTheLockFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& lockFile, const std::string& outside)> plant;
  } cases[] = {
      {"dangling link to a path outside",
       [](const auto& lockFile, const auto& outside) { stdfs::create_symlink(outside, lockFile); }},
      {"link to a file outside",
       [](const auto& lockFile, const auto& outside) {
         testsupport::WriteFile(outside, "theirs");
         stdfs::create_symlink(outside, lockFile);
       }},
      {"link to a file inside",
       [](const auto& lockFile, const auto&) {
         testsupport::WriteFile(lockFile + ".real", "");
         stdfs::create_symlink(lockFile + ".real", lockFile);
       }},
      {"directory", [](const auto& lockFile, const auto&) { stdfs::create_directory(lockFile); }},
      {"FIFO", [](const auto& lockFile, const auto&) { ::mkfifo(lockFile.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir base;
    const std::string dir = base.Path() + "/game", outside = base.Path() + "/outside";
    const std::string lockFile = dir + "/.temberyl.lock";
    stdfs::create_directories(dir);
    c.plant(lockFile, outside);
    // A reader of a FIFO sees a hang-up once a writer has come and gone.
    base::UniqueFd reader(::open(lockFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    const bool outsideExisted = stdfs::exists(outside);
    auto lock = Lock(dir);
    ASSERT_FALSE(lock.has_value());
    EXPECT_THAT(lock.error().Text(),
                StartsWith("another game, launcher or publisher is using this directory: "));
    EXPECT_EQ(stdfs::exists(stdfs::symlink_status(outside)), outsideExisted);
    if (outsideExisted) {
      EXPECT_EQ(testsupport::ReadAll(outside), "theirs");
    }
    if (c.name == "FIFO") {
      struct pollfd p = {reader.Get(), POLLIN, 0};
      ASSERT_GE(::poll(&p, 1, 0), 0);
      EXPECT_EQ(p.revents & POLLHUP, 0) << "the FIFO was opened";
    }
  }
}

#ifdef __linux__
// A lock file that cannot be looked at is reported with the system's error, not as a file of the
// wrong kind; the refusal of a file of the wrong kind is above.
TEST_F(LockTest, AFailedLookAtTheLockFileGivesItsError) {
  failFstat = EIO;
  auto lock = Lock(root_);
  failFstat = 0;
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().Text(), "stat " + root_ + "/.temberyl.lock: Input/output error");
  EXPECT_TRUE(lock.error().Is(EIO));
  EXPECT_TRUE(Lock(root_).has_value()) << "no descriptor or lock was left behind";
}
#endif

TEST_F(LockTest, UnmakeableDirectoryIsReportedUnchanged) {
  std::string file = root_ + "/plain";
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (f == nullptr) FAIL() << "cannot create " << file;
  std::fclose(f);
  auto lock = Lock(file + "/sub");
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().Is(ENOTDIR)) << lock.error().Text();
}

}  // namespace
}  // namespace fs
