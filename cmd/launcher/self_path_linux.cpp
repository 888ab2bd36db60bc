#if defined(__linux__)

#include <unistd.h>

#include <climits>

#include "cmd/launcher/self_path.h"

namespace launcher {

std::optional<std::string> SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return AbsoluteAgainst(std::string_view(buf, static_cast<size_t>(n)), StartDir());
}

}  // namespace launcher

#endif
