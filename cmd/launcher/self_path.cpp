#include "cmd/launcher/self_path.h"

#include <unistd.h>

#include <climits>

namespace launcher {
namespace {

std::string CurrentDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// Read during static initialisation, before anything can change the working directory.
const std::string startDir = CurrentDir();

}  // namespace

const std::string& StartDir() { return startDir; }

std::optional<std::string> AbsoluteAgainst(std::string_view reported, std::string_view base) {
  if (reported.empty() || reported.front() == '/') return std::string(reported);
  // Without the start directory a relative report names no particular file; guessing the root
  // would point the game at a launcher that is not there.
  if (base.empty()) return std::nullopt;
  if (reported.starts_with("./")) reported.remove_prefix(2);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += reported;
  return out;
}

std::optional<std::string> SelfPath() {
  std::optional<std::string> reported = ReportedSelfPath();
  if (!reported) return std::nullopt;
  return AbsoluteAgainst(*reported, StartDir());
}

}  // namespace launcher
