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

// Fills `buffer` from `in` until it is full or the stream ends; answers how many bytes it holds.
// For small files read whole: a buffer one byte larger than the largest one accepted tells a
// longer file.
Result<std::size_t> ReadFull(Reader& in, std::span<char> buffer);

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
