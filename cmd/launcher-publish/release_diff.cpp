/*
 * Works out what a new manifest changes against an earlier one and words the result as lines.
 * CurrentManifest finds the earlier manifest through the policy, and its empty result is what
 * DiffReleases takes as a first release. DiffReleases compares the two by path, and DiffLines
 * turns the outcome into text without looking at the manifests again. No state is kept between
 * calls, and the tree is only read.
 */
#include "cmd/launcher-publish/release_diff.h"

#include <algorithm>
#include <map>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/io.h"
#include "internal/fs/regular_file.h"
#include "internal/release/decode.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

struct Seen {
  std::string digest;
  std::int64_t size = 0;
  bool executable = false;
};

// The map gives the diff its path order, whatever the order of the manifest's list. Should a path
// occur twice, emplace keeps the first entry, so the file count and total size take it once.
std::map<std::string, Seen> ByPath(const release::FileList& files) {
  std::map<std::string, Seen> out;
  for (const auto& f : files) {
    out.emplace(std::string(f.Path.view()), Seen{f.SHA256.str(), f.Size, f.Executable});
  }
  return out;
}

}  // namespace

ReleaseDiff DiffReleases(const std::optional<release::Manifest>& previous,
                         const release::Manifest& next) {
  ReleaseDiff diff;
  const auto now = ByPath(next.Files);
  for (const auto& [path, f] : now) diff.totalBytes += f.size;
  diff.files = now.size();
  // previousVersion stays unset on this path, and DiffLines goes by that alone to write "first
  // release of the target"; an earlier manifest without files still counts as a previous release.
  if (!previous) {
    for (const auto& [path, f] : now) diff.added.push_back({path, f.size, 0});
    return diff;
  }
  diff.previousVersion = previous->Version;
  const auto before = ByPath(previous->Files);
  for (const auto& [path, f] : now) {
    auto it = before.find(path);
    if (it == before.end()) {
      diff.added.push_back({path, f.size, 0});
    } else if (it->second.digest != f.digest || it->second.executable != f.executable) {
      // Both sizes are kept and may be equal, as when only the executable bit differs: a 10-byte
      // file then reads "10 B -> 10 B".
      diff.changed.push_back({path, f.size, it->second.size});
    }
  }
  for (const auto& [path, f] : before) {
    // The size is the old release's, the only one a removed file has; DiffLines sums it as "gone".
    if (!now.contains(path)) diff.removed.push_back({path, f.size, 0});
  }
  return diff;
}

std::vector<std::string> DiffLines(const ReleaseDiff& diff) {
  std::vector<std::string> out;
  for (const auto& e : diff.added)
    out.push_back("added " + e.path + " (" + FormatBytes(e.size) + ")");
  for (const auto& e : diff.changed) {
    out.push_back("changed " + e.path + " (" + FormatBytes(e.previousSize) + " -> " +
                  FormatBytes(e.size) + ")");
  }
  for (const auto& e : diff.removed) {
    out.push_back("removed " + e.path + " (" + FormatBytes(e.size) + ")");
  }
  std::int64_t added = 0, removed = 0;
  for (const auto& e : diff.added) added += e.size;
  // A changed file counts with its whole new size, not the difference: 5 B -> 13 B adds 13 B here
  // and nothing to the removed sum.
  for (const auto& e : diff.changed) added += e.size;
  for (const auto& e : diff.removed) removed += e.size;
  std::string against = diff.previousVersion ? "against " + *diff.previousVersion
                                             : std::string("first release of the target");
  out.push_back(against + ": " + std::to_string(diff.added.size()) + " added, " +
                std::to_string(diff.changed.size()) + " changed, " +
                std::to_string(diff.removed.size()) + " removed (" + FormatBytes(added) +
                " new or changed, " + FormatBytes(removed) + " gone); the release is " +
                FormatBytes(diff.totalBytes) + " in " + Count(diff.files, "file"));
  return out;
}

base::Result<std::optional<release::Manifest>> CurrentManifest(const std::string& tree,
                                                               const release::Policy& policy,
                                                               const std::string& target) {
  // A policy without releases and one that lacks this target both give none, not an error, before
  // any file is opened.
  if (!policy.Releases) return std::nullopt;
  auto it = policy.Releases->find(target);
  if (it == policy.Releases->end()) return std::nullopt;
  const std::string path = tree + "/" + it->second.Manifest;
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return base::FailWrap("cannot read the current release's manifest " + path, fd.error());
  base::FdReader in(fd->Get());
  release::Manifest manifest;
  if (auto decoded = release::Decode(in, release::kManifestLimit, manifest); !decoded) {
    return base::FailWrap("the current release's manifest " + path, decoded.error());
  }
  // Decoding alone is not enough: the manifest is returned only once it validates too, so callers
  // never compare against one that failed either step.
  if (auto valid = release::Validate(manifest); !valid) {
    return base::FailWrap("the current release's manifest " + path, valid.error());
  }
  return manifest;
}

}  // namespace publisher
