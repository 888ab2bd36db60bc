#include "internal/fs/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace fs {

base::Result<base::UniqueFd> OpenRegularForReading(const std::string& path) {
  auto notRegular = [] { return base::Fail("not a regular file", EINVAL); };
  // Looked at before it is opened, so a device is never opened at all; the open itself neither
  // follows a link nor waits for a FIFO's writer, and what it opened is looked at again.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return notRegular();
  }
  base::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return base::FailErrno(errno);
  if (::fstat(fd.Get(), &st) != 0) return base::FailErrno(errno);
  if (!S_ISREG(st.st_mode)) return notRegular();
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return base::FailErrno(errno);
  }
  return fd;
}

}  // namespace fs
