#if defined(__APPLE__)

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "cmd/launcher/self_path.h"

namespace launcher {

// The loader reports the path the program was started by, which may be relative.
std::optional<std::string> ReportedSelfPath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size it needs
  std::vector<char> buf(size + 1);
  if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  return std::string(buf.data());
}

}  // namespace launcher

#endif
