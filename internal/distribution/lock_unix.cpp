#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "internal/distribution/file_lock.h"
#include "internal/distribution/sync.h"

namespace distribution {

FileLock::FileLock(FileLock&& other) noexcept : f_(other.f_), state_(other.state_) {
  other.f_ = -1;
  other.state_ = State::kNone;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    (void)Close();
    f_ = other.f_;
    state_ = other.state_;
    other.f_ = -1;
    other.state_ = State::kNone;
  }
  return *this;
}

FileLock::~FileLock() { (void)Close(); }

base::Status FileLock::Close() {
  if (state_ == State::kNone) return base::Fail("invalid argument", EINVAL);
  // The descriptor number may already belong to someone else: never close it twice.
  if (state_ == State::kClosed) return base::Fail("file already closed", EBADF);
  state_ = State::kClosed;
  int fd = f_;
  f_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return base::FailErrno(errno);
  return {};
}

base::Result<FileLock> Lock(const std::string& dir) {
  if (auto made = MakeDirs(dir); !made) return std::unexpected(made.error());
  std::string path = dir + "/" + kLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::FailWrap("open " + path, base::Error::FromErrno(errno));
  // flock locks belong to the open file, so a second open in this same process conflicts too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    base::Error cause = base::Error::FromErrno(errno);
    ::close(fd);
    return base::FailWrap("another game, launcher or publisher is using this directory",
                          std::move(cause));
  }
  return FileLock(fd);
}

}  // namespace distribution
