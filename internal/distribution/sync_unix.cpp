/*
 * Provides the durable flush and the recursive directory creation declared in sync.h.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/distribution/sync.h"

namespace distribution {

base::Status SyncToStorage(int fd) {
#ifdef __APPLE__
  // A plain fsync on macOS leaves the data in the drive's cache.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  // On macOS this is the fallback when F_FULLFSYNC fails.
  if (::fsync(fd) != 0) return base::FailErrno(errno);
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
  // Parents come first: "a/b/c" recurses to "a/b", then "a". A slash at position 0 stops it at the
  // root.
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MakeDirs(dir.substr(0, slash)); !s) return s;
  }
  // EEXIST is accepted because another process may create the directory after the stat.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::FailWrap("mkdir " + dir, base::Error::FromErrno(errno));
  }
  return {};
}

}  // namespace distribution
