/*
 * Turns lines of offset and path into a map from build path to byte offsets, and picks the cuts of
 * one blob from it. ReadCutHints gathers the whole text in memory and hands it to ParseCutHints,
 * which takes it line by line through SplitLine. A bad line goes to the caller's Problems and
 * parsing goes on, so the returned map can be partial and Problems has to be looked at too. CutsOf
 * does no sorting, so its ascending result rests on the last step of ParseCutHints.
 */
#include "cmd/launcher-publish/cut_hints.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "internal/base/io.h"
#include "internal/base/quote.h"
#include "internal/base/unique_fd.h"
#include "internal/release/chunk_index.h"

namespace publisher {
namespace {

// The offset of a line, when the line is "<decimal> <rest>" with a non-empty rest.
bool SplitLine(std::string_view line, std::uint64_t& offset, std::string_view& path) {
  std::size_t blank = line.find(' ');
  // Only the first blank splits, so "12  a" yields the path " a", which the caller then looks up
  // with its blank.
  if (blank == 0 || blank == std::string_view::npos || blank + 1 == line.size()) return false;
  std::string_view digits = line.substr(0, blank);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // A number past 64 bits, such as 18446744073709551616, ends up here through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  path = line.substr(blank + 1);
  return true;
}

}  // namespace

CutHints ParseCutHints(std::string_view text, std::string_view file,
                       const std::set<std::string, std::less<>>& paths, Problems& problems) {
  CutHints hints;
  const std::string where = "-cut-hints " + base::Quote(file) + " line ";
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without "\n", end + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    std::uint64_t offset = 0;
    std::string_view path;
    if (!SplitLine(line, offset, path)) {
      problems.Add(where + std::to_string(number) + ": " + base::QuoteShort(line) +
                   " is not \"<offset> <path>\" (a decimal byte offset, one blank, a path of the "
                   "build)");
      continue;
    }
    if (!paths.contains(path)) {
      problems.Add(where + std::to_string(number) + ": " + QuotePath(path) +
                   " is not a file of the build");
      continue;
    }
    auto [it, added] = hints.try_emplace(std::string(path));
    // Repeats count towards the bound, since they are dropped only after the last line.
    if (it->second.size() == release::kChunkIndexMostCuts) {
      problems.Add(where + std::to_string(number) + ": " + QuotePath(path) + " has more than " +
                   std::to_string(release::kChunkIndexMostCuts) + " hints");
      continue;
    }
    it->second.push_back(offset);
  }
  for (auto& [path, offsets] : hints) {
    // std::unique drops equal neighbours only, hence the sort first: 900, 12, 12 becomes 12, 12,
    // 900 and then 12, 900.
    std::ranges::sort(offsets);
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  }
  return hints;
}

CutHints ReadCutHints(const std::string& path, const std::set<std::string, std::less<>>& paths,
                      Problems& problems) {
  const std::string name = "-cut-hints " + base::Quote(path);
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    problems.Add(name + ": " + base::Error::FromErrno(errno).Text());
    return {};
  }
  base::FdReader in(fd.Get());
  std::string text;
  char buffer[64 * 1024];
  // A text of exactly the limit gets one more read, which must find the end of the file; the text
  // can pass the limit by at most one buffer.
  while (static_cast<std::int64_t>(text.size()) <= kCutHintsLimit) {
    auto n = in.Read(buffer);
    if (!n) {
      problems.Add(name + ": " + n.error().Text());
      return {};
    }
    if (*n == 0) return ParseCutHints(text, path, paths, problems);
    text.append(buffer, *n);
  }
  problems.Add(name + ": over " + std::to_string(kCutHintsLimit >> 20) +
               " MiB; a hints file may have at most that");
  return {};
}

std::vector<std::uint64_t> CutsOf(const CutHints& hints, std::span<const std::string_view> paths,
                                  std::uint64_t size) {
  std::vector<std::uint64_t> cuts;
  for (const auto& path : paths) {
    auto it = hints.find(path);
    if (it == hints.end()) continue;
    for (std::uint64_t offset : it->second) {
      // Offsets 0 and size are the blob's own ends, so they cut nothing: for size 100, the hints
      // 0, 10, 99, 100 leave 10 and 99.
      if (offset > 0 && offset < size) cuts.push_back(offset);
    }
    // The first path with an entry decides, even when none of its offsets lies inside the blob.
    break;
  }
  return cuts;
}

}  // namespace publisher
