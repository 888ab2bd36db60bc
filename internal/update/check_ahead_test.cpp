#include "internal/update/check_ahead.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/fs/hash.h"
#include "internal/update/install_file.h"
#include "internal/update/local_check.h"
#include "tests/files.h"

namespace update {

using fs::HashBytes;
using fs::Root;
using release::File;

namespace {

namespace stdfs = std::filesystem;
using testsupport::WriteFile;

File Entry(const std::string& path, const std::string& content) {
  return File{path, HashBytes(content), static_cast<std::int64_t>(content.size()), false};
}

std::string Content(int i, std::size_t size) {
  std::string s(size, 'a');
  for (std::size_t j = 0; j < size; j += 97)
    s[j] = static_cast<char>('a' + (static_cast<std::size_t>(i) + j) % 26);
  return s;
}

// A tree holding every kind of entry the checker meets, in a repeating pattern: installed,
// missing, same size but other bytes, other size, a second path of the previous content,
// a directory in a file's place.
class CheckAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = Root::Open(tmp_.Path());
    ASSERT_TRUE(root);
    root_.emplace(std::move(*root));
    std::string previous;
    for (int i = 0; i < 180; ++i) {
      const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
      // Mostly small files, every twentieth a few MiB so that hashing overlaps.
      const std::size_t size = i % 20 == 0 ? (3u << 20) + static_cast<unsigned>(i)
                                           : static_cast<std::size_t>(i * 911 % 70000);
      const std::string content = Content(i, size);
      switch (i % 6) {
        case 0:
          WriteFile(Dir() / path, content);
          break;
        case 1:
          break;
        case 2:
          WriteFile(Dir() / path, Content(i + 1, size));
          break;
        case 3:
          WriteFile(Dir() / path, content + "x");
          break;
        case 4:
          files_.push_back(Entry(path, previous));
          WriteFile(Dir() / path, previous);
          continue;
        case 5:
          stdfs::create_directories(Dir() / path);
          break;
      }
      files_.push_back(Entry(path, content));
      previous = content;
    }
  }

  stdfs::path Dir() const { return tmp_.Path(); }

  testsupport::TempDir tmp_;
  std::optional<Root> root_;
  std::vector<File> files_;
};

TEST_F(CheckAheadTest, AnswersAreThoseOfCheckingEachFileInTurn) {
  std::vector<bool> sequential;
  for (const File& f : files_) sequential.push_back(matches(*root_, f));
  ASSERT_GT(std::count(sequential.begin(), sequential.end(), true), 40);
  ASSERT_GT(std::count(sequential.begin(), sequential.end(), false), 40);

  for (int threads : {1, 2, 8, 500}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    CheckAhead ahead(*root_, files_, threads);
    std::vector<bool> got;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      auto answer = ahead.Next(base::Context::Background());
      ASSERT_TRUE(answer.has_value());
      got.push_back(*answer);
    }
    EXPECT_EQ(got, sequential);
  }
}

// Threads cost their start and their join, so they follow the work: entries and bytes together,
// never more than asked for nor than there are entries.
TEST(CheckAheadThreadsTest, ThePoolIsSizedToTheWork) {
  auto release = [](std::size_t count, std::int64_t size) {
    return std::vector<File>(count, File{"f", std::string(64, '0'), size, false});
  };
  const std::int64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::vector<File> files;
    int most;
    int want;
  } cases[] = {
      {"nothing listed", {}, 8, 0},
      {"ten small files", release(10, 4096), 8, 1},
      {"ten files of a few MiB", release(10, 3 * kMiB), 8, 4},
      {"ten packs", release(10, 50 * kMiB), 8, 8},
      {"two packs", release(2, 500 * kMiB), 8, 2},
      {"a long list of small files", release(20000, 1000), 8, 8},
      {"a few hundred small files", release(300, 1000), 8, 2},
      {"packs on two cores", release(10, 50 * kMiB), 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAhead::ThreadsFor(c.files, c.most), c.want) << c.name;
  }
}

// A sparse file too large to hash in the time allowed: only giving up part-way is quick.
TEST(CheckAheadCancelTest, ADoneContextEndsTheWaitAndTheHashing) {
  testsupport::TempDir tmp;
  const std::int64_t size = std::int64_t{16} << 30;
  {
    int fd = ::open((stdfs::path(tmp.Path()) / "huge.pak").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  auto root = Root::Open(tmp.Path());
  ASSERT_TRUE(root);
  const std::vector<File> files = {File{"huge.pak", std::string(64, '0'), size, false}};
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  auto started = std::chrono::steady_clock::now();
  {
    CheckAhead ahead(*root, files, 2);
    std::thread cancel([ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ctx.Cancel();
    });
    EXPECT_EQ(ahead.Next(ctx), std::nullopt);
    cancel.join();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// Files opened for reading in one directory, in the order they were opened, seen through inotify.
class OpenWatch {
 public:
  explicit OpenWatch(const stdfs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  // Names opened so far, waiting up to `wait` for more to arrive.
  const std::vector<std::string>& Seen(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + at);
        if (e->len > 0) seen_.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return seen_;
  }

 private:
  int fd_;
  std::vector<std::string> seen_;
};

// Two threads over small files and two packs near the end, before the caller asks for anything:
// one thread takes the entry the caller will wait for, the other the largest pack, and the first
// thread free again the next pack; the small files follow. Taken in manifest order instead, the
// packs would start last and the other thread would sit idle while one of them finishes.
TEST(CheckAheadOrderTest, TheCallersEntryAndTheLargestStartFirst) {
  testsupport::TempDir tmp;
  std::vector<File> files;
  auto add = [&](const std::string& name, std::size_t size) {
    const std::string content = Content(static_cast<int>(files.size()), size);
    WriteFile(stdfs::path(tmp.Path()) / name, content);
    files.push_back(Entry(name, content));
  };
  for (int i = 0; i < 6; ++i) add("small" + std::to_string(i), 4096 + static_cast<std::size_t>(i));
  add("pack1", 24 << 20);
  add("small6", 4096);
  add("pack2", 32 << 20);
  auto root = Root::Open(tmp.Path());
  ASSERT_TRUE(root);
  OpenWatch watch(tmp.Path());
  CheckAhead ahead(*root, files, 2);
  const auto& seen = watch.Seen(std::chrono::milliseconds(500));
  ASSERT_GE(seen.size(), 3u);
  // As a set: two threads may open what they took in either order.
  EXPECT_THAT(std::set<std::string>(seen.begin(), seen.begin() + 3),
              ::testing::ElementsAre("pack1", "pack2", "small0"));
  std::vector<bool> got;
  for (std::size_t i = 0; i < files.size(); ++i)
    got.push_back(*ahead.Next(base::Context::Background()));
  EXPECT_EQ(got, std::vector<bool>(files.size(), true));
}

}  // namespace
}  // namespace update
