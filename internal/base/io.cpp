#include "internal/base/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace base {

Result<std::size_t> FdReader::Read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return FailErrno(errno);
  }
}

Result<std::size_t> ReadFull(Reader& in, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = in.Read(buffer.subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    // After a short write, say 3 of 10 bytes, the loop goes on with the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> MemoryReader::Read(std::span<char> buffer) {
  // Once rest_ is used up this is 0, which callers read as the end.
  std::size_t n = std::min(buffer.size(), rest_.size());
  std::memcpy(buffer.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

}  // namespace base
