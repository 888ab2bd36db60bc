// The path rules on arbitrary bytes, with the properties an installation relies on.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/release/content_classes.h"
#include "internal/release/paths.h"

namespace {

using fuzzing::Check;

// Protection as a plain walk over the segments of the normal form, beside which the searching
// one is checked.
bool ProtectedBySegments(std::string_view path) {
  std::string view = release::LowerCase(path);
  std::replace(view.begin(), view.end(), '\\', '/');
  std::string_view previous, base;
  for (std::size_t start = 0, i = 0; i <= view.size(); ++i) {
    if (i < view.size() && view[i] != '/') continue;
    std::string_view segment = std::string_view(view).substr(start, i - start);
    if (segment.starts_with('.')) return true;
    if (previous == "dataclient" && (segment == "userdata" || segment == "minimap")) return true;
    if (!segment.empty()) base = segment;
    previous = segment;
    start = i + 1;
  }
  return base == "settings.json" || base == "input_bindings.json" || base == "client_settings.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  bool valid = release::ValidPath(path);
  bool prot = release::Protected(path);
  bool android = release::androidResource(path);
  bool runtime = release::runtimeContent(path);

  Check(ProtectedBySegments(path) == prot);
  // Protection ignores letter case and treats a backslash as a separator.
  Check(release::Protected(release::LowerCase(path)) == prot);
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  Check(release::Protected(slashed) == prot);

  // The explaining form agrees with the fast one.
  Check((release::CheckPath(path).rule == release::PathRule::kNone) == valid);

  // An Android resource is runtime content.
  Check(!android || runtime);

  if (valid) {
    // Never the player's, never outside the directory, never a hidden or empty segment.
    Check(!prot);
    Check(size <= 512 && path.front() != '/' && path.back() != '/');
    Check(path.find("//") == std::string_view::npos);
    Check(path.find("/.") == std::string_view::npos && path.front() != '.');
    Check(path.find_first_of(std::string_view("\\:\0\r\n", 5)) == std::string_view::npos);
  }
  return 0;
}
