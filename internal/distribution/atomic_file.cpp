/*
 * Replaces a file as a whole: the bytes go to a temporary file in the same directory, which is
 * then renamed over the target. Readers of the path find either the old content or the new.
 * Failures after the temporary file is created pass through one status, so later steps are skipped
 * and the file is removed.
 */
#include "internal/distribution/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "internal/distribution/sync.h"

namespace distribution {
namespace {

// Gives a for a/b, a single dot for a bare name, and / for a file directly under the root.
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

base::Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::FailErrno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates ".publish-<random decimal>" exclusively in `dir`, retrying on a name clash.
base::Result<std::pair<int, std::string>> CreateTemporary(const std::string& dir) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = dir + "/.publish-" + std::to_string(random() % 10'000'000'000u);
    // O_EXCL makes a clash fail instead of opening another writer's file. Only the owner has
    // access until fchmod sets the final mode.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return base::FailWrap("open " + name, base::Error::FromErrno(errno));
  }
  return base::FailWrap("open " + dir + "/.publish-*", base::Error::FromErrno(EEXIST));
}

}  // namespace

base::Status AtomicFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // The temporary file shares this directory because rename cannot cross file systems.
  std::string dir = ParentOf(path);
  if (auto made = MakeDirs(dir); !made) return made;
  auto temporary = CreateTemporary(dir);
  if (!temporary) return std::unexpected(temporary.error());
  auto [fd, name] = *temporary;

  base::Status written = WriteAll(fd, bytes);
  // Comes before the rename, so the new name is not given to content that failed to sync.
  if (written) written = SyncToStorage(fd);
  // fchmod is not subject to the umask, so the bits come out exactly as asked.
  if (written && ::fchmod(fd, mode) != 0) written = base::FailErrno(errno);
  int closed = ::close(fd);
  // Saved at once, as later calls may change errno.
  int closeErrno = errno;
  if (written && closed != 0) written = base::FailErrno(closeErrno);
  if (written && ::rename(name.c_str(), path.c_str()) != 0) {
    written = base::FailWrap("rename " + name + " " + path, base::Error::FromErrno(errno));
  }
  if (!written) ::unlink(name.c_str());
  return written;
}

}  // namespace distribution
