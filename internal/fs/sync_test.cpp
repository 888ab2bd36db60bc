#include "internal/fs/sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/files.h"

namespace fs {
namespace {

// Scripted answers of the two flush calls: each call takes the next errno of its script (0 for
// success) and is counted. The script outlasts every case below.
struct Script {
  std::vector<int> answers;
  std::size_t calls = 0;

  int Next() {
    int err = calls < answers.size() ? answers[calls] : 0;
    ++calls;
    if (err == 0) return 0;
    errno = err;
    return -1;
  }
};
Script full, plain;
int Full(int) { return full.Next(); }
int Plain(int) { return plain.Next(); }

// The rule on both platforms: Linux has no full flush (the plain one reaches stable storage),
// macOS has F_FULLFSYNC, which some file systems cannot do.
TEST(FlushWith, RetriesInterruptionsAndFallsBackOnlyWhereTheFullFlushIsUnsupported) {
  struct Case {
    std::string name;
    bool withFull;
    std::vector<int> full, plain;
    int wantErr;  // 0 for success
    std::size_t fullCalls, plainCalls;
  } cases[] = {
      {"plain flush", false, {}, {0}, 0, 0, 1},
      {"plain flush interrupted twice", false, {}, {EINTR, EINTR, 0}, 0, 0, 3},
      {"plain flush fails", false, {}, {EIO}, EIO, 0, 1},
      {"full flush", true, {0}, {}, 0, 1, 0},
      {"full flush interrupted", true, {EINTR, 0}, {}, 0, 2, 0},
      {"full flush unsupported", true, {ENOTSUP}, {0}, 0, 1, 1},
      {"full flush refused as invalid", true, {EINVAL}, {0}, 0, 1, 1},
      {"full flush not for this kind of file", true, {ENOTTY}, {EINTR, 0}, 0, 1, 2},
      {"fallback fails", true, {ENOTSUP}, {EIO}, EIO, 1, 1},
      // A real failure of the full flush is never hidden behind a plain flush that succeeds.
      {"full flush fails", true, {EIO}, {0}, EIO, 1, 0},
      {"full flush finds no room", true, {ENOSPC}, {0}, ENOSPC, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    full = Script{c.full};
    plain = Script{c.plain};
    auto done = FlushWith(3, FlushCalls{c.withFull ? Full : nullptr, Plain});
    if (c.wantErr == 0) {
      EXPECT_TRUE(done) << done.error().Text();
    } else {
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().Is(c.wantErr)) << done.error().Text();
    }
    EXPECT_EQ(full.calls, c.fullCalls);
    EXPECT_EQ(plain.calls, c.plainCalls);
  }
}

TEST(SyncDirectory, FlushesADirectoryAndNamesOneItCannotOpen) {
  testsupport::TempDir dir;
  EXPECT_TRUE(SyncDirectory(dir.Path()));
  auto missing = SyncDirectory(dir.Path() + "/gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ENOENT));
  EXPECT_EQ(missing.error().Text().rfind("flush " + dir.Path() + "/gone: ", 0), 0u)
      << missing.error().Text();
}

}  // namespace
}  // namespace fs
