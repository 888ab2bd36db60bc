#if defined(__linux__)

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "cmd/launcher/self_path.h"

namespace launcher {

std::optional<std::string> ExecutablePath(const std::string& procLink) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(procLink.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  // A launcher that updated itself in place still runs from its old, removed file; the kernel
  // marks that. Its path is still the one the game must call.
  constexpr std::string_view kRemoved = " (deleted)";
  if (!path.ends_with(kRemoved)) return path;
  struct stat named, running;
  const bool markIsName = ::stat(path.c_str(), &named) == 0 &&
                          ::stat(procLink.c_str(), &running) == 0 &&
                          named.st_dev == running.st_dev && named.st_ino == running.st_ino;
  if (!markIsName) path.resize(path.size() - kRemoved.size());
  return path;
}

std::optional<std::string> ReportedSelfPath() { return ExecutablePath("/proc/self/exe"); }

}  // namespace launcher

#endif
