/*
 * Plants one kind of object after another at the same path and checks how OpenRegularForReading
 * answers. Each call runs under a time limit, because an open that waited for a FIFO's writer
 * would otherwise hang the test. Refusals are compared by code and text, and a successful open by
 * its descriptor flags and a read.
 */
#include "internal/fs/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/files.h"

namespace fs {
namespace {

namespace stdfs = std::filesystem;

TEST(OpenRegularForReadingTest, OpensOnlyARegularFileAndNeverWaits) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Path() + "/file";
  struct Case {
    std::string name;
    std::function<void()> plant;
    int code;  // 0 when it opens
    std::string text;
  } cases[] = {
      {"regular file", [&] { testsupport::WriteFile(path, "bytes"); }, 0, ""},
      {"missing", [] {}, ENOENT, "No such file or directory"},
      {"link to a regular file",
       [&] {
         // The target would open by its own name, so ELOOP can only come from the link.
         testsupport::WriteFile(path + ".target", "bytes");
         stdfs::create_symlink(path + ".target", path);
       },
       ELOOP, "Too many levels of symbolic links"},
      {"directory", [&] { stdfs::create_directory(path); }, EINVAL, "not a regular file"},
      {"FIFO", [&] { ASSERT_TRUE(testsupport::PlantFifo(path)); }, EINVAL, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted, since all cases share one path.
    stdfs::remove_all(tmp.Path());
    stdfs::create_directory(tmp.Path());
    c.plant();
    // Starts as a failure with no expected code or text, so a call that never ran cannot pass for
    // a refusal.
    base::Result<base::UniqueFd> fd = base::Fail("not run");
    EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), path,
                                           [&] { fd = OpenRegularForReading(path); }));
    if (c.code != 0) {
      ASSERT_FALSE(fd.has_value());
      EXPECT_TRUE(fd.error().Is(c.code));
      EXPECT_EQ(fd.error().Text(), c.text);
      continue;
    }
    ASSERT_TRUE(fd.has_value()) << fd.error().Text();
    // An ordinary descriptor: reads in the usual blocking way and does not outlive an exec.
    EXPECT_EQ(::fcntl(fd->Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd->Get(), F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8];
    // "bytes" is five characters, fewer than the buffer holds.
    EXPECT_EQ(::read(fd->Get(), buffer, sizeof buffer), 5);
  }
}

}  // namespace
}  // namespace fs
