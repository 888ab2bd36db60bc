#include "cmd/launcher/self_path.h"

#include <unistd.h>

#include <climits>

namespace launcher {
namespace {

std::string currentDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// Read during static initialisation, before anything can change the working directory.
const std::string startDir = currentDir();

}  // namespace

const std::string& StartDir() { return startDir; }

std::string AbsoluteAgainst(std::string_view reported, std::string_view base) {
  if (reported.empty() || reported.front() == '/') return std::string(reported);
  while (reported.starts_with("./")) reported.remove_prefix(2);
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += reported;
  return out;
}

}  // namespace launcher
