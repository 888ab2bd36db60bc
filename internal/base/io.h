#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "internal/base/error.h"

namespace base {

// A byte stream. Read fills up to buffer.size() bytes and answers how many; 0 means the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// Reads from an open file descriptor, retrying interrupted reads. Does not own the descriptor.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
Status WriteAll(int fd, std::string_view bytes);

// Reads from bytes in memory, which must outlive the reader.
class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  std::string_view rest_;
};

}  // namespace base
