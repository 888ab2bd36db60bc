/*
 * Runs AtomicFile in a real temporary directory and checks both outcomes: after success the target
 * holds the new bytes, after failure it is what it was before. One failure is provoked during the
 * write, the other at the rename. Each test ends by scanning the target's folder for leftover
 * temporaries.
 */
#include "internal/distribution/atomic_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/files.h"

namespace distribution {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

// Looks at direct entries only, so callers pass the folder holding the target, not an ancestor.
bool HasTemporaries(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".publish-")) return true;
  }
  return false;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const std::string root_ = tmp_.Path();
};

TEST_F(AtomicFileTest, CreatesFolderAndSetsExactModeDespiteUmask) {
  // With this umask a plain create would turn 0644 into 0600 (0644 & ~0077).
  mode_t old = umask(0077);
  std::string path = root_ + "/new/folder/.launcher-location";
  auto written = AtomicFile(path, "/opt/launcher", 0644);
  // Restored before the first ASSERT, which may return early and leave the process-wide mask
  // changed for later tests.
  umask(old);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(ReadAll(path), "/opt/launcher");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(HasTemporaries(root_ + "/new/folder"));
}

TEST_F(AtomicFileTest, ReplacesExistingFileWhole) {
  std::string path = root_ + "/target";
  ASSERT_TRUE(AtomicFile(path, "old content", 0600).has_value());
  ASSERT_TRUE(AtomicFile(path, "new", 0600).has_value());
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_FALSE(HasTemporaries(root_));
}

TEST_F(AtomicFileTest, FailedWriteKeepsTargetAndLeavesNoTemporary) {
  std::string path = root_ + "/target";
  ASSERT_TRUE(AtomicFile(path, "old content", 0600).has_value());
  // A file-size limit makes the write fail part-way, as a full disk would. The limit stays in
  // the child.
  pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGXFSZ kills the process; when ignored, the oversized write returns
    // EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto written = AtomicFile(path, std::string(64 * 1024, 'x'), 0600);
    // The verdict travels as the exit status, since a gtest failure recorded in the child would
    // not reach the parent.
    _exit(!written.has_value() && written.error().Is(EFBIG) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed with EFBIG";
  EXPECT_EQ(ReadAll(path), "old content");
  EXPECT_FALSE(HasTemporaries(root_));
}

TEST_F(AtomicFileTest, RenameOntoDirectoryFailsCleanly) {
  std::string path = root_ + "/occupied";
  // A file cannot be renamed over a directory, so the failure comes after the temporary was
  // written.
  fs::create_directory(path);
  auto written = AtomicFile(path, "x", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(HasTemporaries(root_));
}

}  // namespace
}  // namespace distribution
