#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/fs/file_lock.h"
#include "internal/fs/sync.h"

namespace fs {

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

namespace {

constexpr std::string_view kInUse = "another game, launcher or publisher is using this directory";

}  // namespace

// The lock file is the one name in the directory that is opened by path rather than through a
// confined handle, so it must not lead anywhere else: a link there is refused (O_NOFOLLOW), and
// so is anything but a regular file, which is looked at before it is opened (a FIFO or device
// is never opened at all) and again after.
base::Result<FileLock> Lock(const std::string& dir) {
  RETURN_IF_ERROR(MakeDirs(dir));
  std::string path = dir + "/" + kLockFileName;
  auto refuse = [](base::Error cause) {
    return base::FailWrap(std::string(kInUse), std::move(cause));
  };
  auto notRegular = [&] { return refuse(base::Error(path + " is not a regular file", EINVAL)); };
  auto link = [&] { return refuse(base::Error(path + " is a symbolic link", ELOOP)); };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return S_ISLNK(st.st_mode) ? link() : notRegular();
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return link();
    return base::FailWrap("open " + path, base::Error::FromErrno(errno));
  }
  if (::fstat(fd, &st) != 0) {
    base::Error cause = base::Error::FromErrno(errno);
    ::close(fd);
    return base::FailWrap("stat " + path, std::move(cause));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular();
  }
  // flock locks belong to the open file, so a second open in this same process conflicts too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    base::Error cause = base::Error::FromErrno(errno);
    ::close(fd);
    return refuse(std::move(cause));
  }
  return FileLock(fd);
}

}  // namespace fs
