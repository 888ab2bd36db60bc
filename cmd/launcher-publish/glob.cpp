#include "cmd/launcher-publish/glob.h"

#include <span>
#include <vector>

namespace publisher {
namespace {

// One segment against one segment pattern, "*" matching any run. Iterative with one point to
// return to, which is enough for a single kind of wildcard.
bool SegmentMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t slash = text.find('/', start);
    out.push_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Patterns are a few segments long, so plain backtracking over "**" costs nothing.
bool Match(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
  if (pattern.empty()) return path.empty();
  if (pattern[0] == "**") {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (Match(pattern.subspan(1), path.subspan(skip))) return true;
    }
    return false;
  }
  return !path.empty() && SegmentMatch(pattern[0], path[0]) &&
         Match(pattern.subspan(1), path.subspan(1));
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) {
  // "logs/" names the folder as "logs" does.
  while (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
  return Match(Split(pattern), Split(path));
}

}  // namespace publisher
