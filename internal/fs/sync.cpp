/*
 * Flushes descriptors and directories to stable storage and creates directory trees, returning
 * failures as statuses. SyncDirectory opens the directory and goes through SyncToStorage, which
 * takes the platform's calls from StorageFlush and leaves retry and fallback to FlushWith.
 * MakeDirs stands apart and flushes nothing.
 */
#include "internal/fs/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/base/error.h"

namespace fs {

base::Status FlushWith(int fd, const FlushCalls& calls) {
  if (calls.full) {
    for (;;) {
      if (calls.full(fd) == 0) return {};
      const int err = errno;
      if (err == EINTR) continue;
      if (err != ENOTSUP && err != EINVAL && err != ENOTTY) return base::FailErrno(err);
      break;
    }
  }
  for (;;) {
    if (calls.plain(fd) == 0) return {};
    if (errno != EINTR) return base::FailErrno(errno);
  }
}

base::Status SyncToStorage(int fd) { return FlushWith(fd, StorageFlush()); }

base::Status SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::FailWrap("flush " + dir, base::Error::FromErrno(errno));
  // Held as a status, so the close below cannot overwrite the errno of a failed flush.
  base::Status flushed = SyncToStorage(fd);
  ::close(fd);
  if (!flushed) return base::FailWrap("flush " + dir, flushed.error());
  return {};
}

base::Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::FailWrap("mkdir " + dir, base::Error::FromErrno(ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    RETURN_IF_ERROR(MakeDirs(dir.substr(0, slash)));
  }
  // EEXIST counts as success: another process may have won the race since the stat, and "a/b/" was
  // already made as "a/b" by the recursion.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::FailWrap("mkdir " + dir, base::Error::FromErrno(errno));
  }
  return {};
}

}  // namespace fs
