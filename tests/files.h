#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <string_view>

// Whole-file reading and writing and temporary directories for tests; header-only so unit tests of
// any module can use it.
namespace testsupport {

// The file's bytes, or an empty text when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path`, making its parent folders.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Puts a FIFO at `path` in place of whatever was there, as someone else could where a program
// expects a file. Answers whether it could.
inline bool PlantFifo(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Whether `call` returns within `limit`. A call still waiting on the FIFO at `fifo` after that
// (in its open, or for bytes) is let go by opening and closing the FIFO's write end until it
// returns, so a test that finds the call stuck fails instead of hanging.
inline bool ReturnsWithin(std::chrono::milliseconds limit, const std::filesystem::path& fifo,
                          const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  bool prompt = done.wait_for(limit) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return prompt;
}

// A fresh directory under /tmp, removed with everything in it by the destructor.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/launcher_test.XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
