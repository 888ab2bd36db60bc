/*
 * Runs AtomicFile on a real directory and judges it mainly by what is left on disk. Two tests let
 * it succeed, into folders not yet made and over an older file. The other two make it fail, at the
 * write and at the rename, where the target must survive and the temporary must go.
 */
#include "internal/fs/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/files.h"
#include "tests/size_limit.h"

namespace fs {
namespace {

namespace stdfs = std::filesystem;
using testsupport::ReadAll;

// Looks at direct entries only, so `dir` must be the target's own folder.
bool HasTemporaries(const std::string& dir) {
  for (const auto& e : stdfs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".publish-")) return true;
  }
  return false;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  const std::string root_ = tmp_.Path();
};

TEST_F(AtomicFileTest, CreatesFolderAndSetsExactModeDespiteUmask) {
  mode_t old = umask(0077);
  std::string path = root_ + "/new/folder/.launcher-location";
  auto written = AtomicFile(path, "/opt/launcher", 0644);
  // Restored before the first ASSERT, which may return early, because the umask belongs to the
  // whole process.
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
  // Shorter than the old content on purpose: overwriting in place without truncating would leave
  // "new content".
  ASSERT_TRUE(AtomicFile(path, "new", 0600).has_value());
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_FALSE(HasTemporaries(root_));
}

TEST_F(AtomicFileTest, FailedWriteKeepsTargetLeavesNoTemporaryAndNamesTheFile) {
  std::string path = root_ + "/target";
  ASSERT_TRUE(AtomicFile(path, "old content", 0600).has_value());
  std::string err = testsupport::ErrorUnderSizeLimit(
      1024, [&] { return AtomicFile(path, std::string(64 * 1024, 'x'), 0600); });
  EXPECT_EQ(err.rfind("write " + root_ + "/.publish-", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with(": File too large")) << err;
  EXPECT_EQ(ReadAll(path), "old content");
  EXPECT_FALSE(HasTemporaries(root_));
}

TEST_F(AtomicFileTest, RenameOntoDirectoryFailsCleanly) {
  std::string path = root_ + "/occupied";
  stdfs::create_directory(path);
  // Writing succeeds here and rename refuses the directory, so the destructor must unlink the
  // already closed temporary.
  auto written = AtomicFile(path, "x", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(stdfs::is_directory(path));
  EXPECT_FALSE(HasTemporaries(root_));
}

}  // namespace
}  // namespace fs
