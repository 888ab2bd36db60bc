/*
 * Removes from a tree what no release needs: stale temporaries, manifests past their grace, and
 * the blobs and chunk indexes that go with them. Prune first reads every manifest to build the
 * full set of needed blobs, stopping if that set cannot be trusted, and only then deletes,
 * manifests before indexes before blobs. Grace is measured from a file's modification time, which
 * Retire resets when a manifest goes out of use.
 */
#include "cmd/launcher-publish/prune.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/manifest_file.h"
#include "cmd/launcher-publish/tree_files.h"
#include "internal/base/error.h"
#include "internal/fs/sync.h"
#include "internal/release/documents.h"

namespace publisher {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kAndroidContent = "android-content";

bool Recent(const TreeFile& e, std::chrono::nanoseconds grace) {
  // A file dated in the future gives a negative age and counts as recent.
  return Clock::now() - e.modified < grace;
}

base::Status Remove(const std::string& path) {
  // A file already gone is the wanted result, so a repeated prune does not fail on it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::FailWrap("remove " + path, base::Error::FromErrno(errno));
  }
  return {};
}

// "2026-12-19T14:30:00Z"
std::string UtcTime(Clock::time_point t) {
  // Rounds up so that the printed time is never before the grace ends: 14:29:59.2 prints as
  // 14:30:00.
  const std::time_t seconds = Clock::to_time_t(std::chrono::ceil<std::chrono::seconds>(t));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Accepts the prefix followed by digits alone: ".publish-417" matches, ".publish-" and
// ".publish-41a" do not, so files named otherwise are left alone.
bool TemporaryName(std::string_view name) {
  constexpr std::string_view kPrefix = ".publish-";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  return name.substr(kPrefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

base::Status RemoveStaleTemporaries(const std::string& tree, std::chrono::nanoseconds grace,
                                    Reporter& out) {
  for (std::string folder : {"", "blobs/", "manifests/"}) {
    auto files = RegularFiles(tree + "/" + folder);
    if (!files) return std::unexpected(files.error());
    for (const TreeFile& e : *files) {
      if (!TemporaryName(e.name) || Recent(e, grace)) continue;
      RETURN_IF_ERROR(Remove(tree + "/" + folder + e.name));
      out.Line("removed stale temporary " + folder + e.name + " (" + FormatBytes(e.size) + ")");
    }
  }
  return {};
}

// Without this touch, a manifest written months ago would be past its grace the moment a new
// release replaced it, while launchers may still be fetching its files.
base::Status Retire(const std::string& tree, const std::string& manifest) {
  std::string path = tree + "/" + manifest;
  // Null times mean now; the manifest itself is never followed through a link.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
    return base::FailWrap("touch " + path, base::Error::FromErrno(errno));
  }
  return {};
}

base::Status Prune(const std::string& tree, const release::Policy& policy,
                   std::chrono::nanoseconds grace, Reporter& out) {
  return Prune(tree, std::span(&policy, 1), grace, out);
}

base::Status Prune(const std::string& tree, std::span<const release::Policy> policies,
                   std::chrono::nanoseconds grace, Reporter& out) {
  std::set<std::string> named;
  for (const auto& policy : policies) {
    // A manifest named by any one of the policies is kept, so this is their union.
    for (const auto& [target, release] : *policy.Releases) named.insert(release.SHA256 + ".json");
  }

  auto manifests = RegularFiles(tree + "/manifests");
  if (!manifests) return std::unexpected(manifests.error());
  std::set<std::string> needed;  // blob digests
  std::vector<const TreeFile*> doomed;
  // Kept only for their grace: the publisher says so, or a prune that removes nothing would
  // look like a fault.
  std::vector<std::pair<const TreeFile*, std::vector<std::string>>> waiting;
  for (const TreeFile& e : *manifests) {
    if (!e.name.ends_with(".json") || !release::DigestOK(e.name.substr(0, e.name.size() - 5))) {
      continue;
    }
    std::string path = tree + "/manifests/" + e.name;
    bool keep = named.contains(e.name) || Recent(e, grace);
    auto manifest = ReadManifestFile(path);
    // A manifest that stays but cannot be read hides which blobs it needs. One that is neither
    // named nor recent may be unreadable: it is removed anyway.
    if (!manifest && keep) {
      return base::FailWrap("prune stopped, nothing removed", manifest.error());
    }
    const bool graceOnly = keep && !named.contains(e.name);
    // Manifests for this target stay whatever their age and whether or not a policy names them,
    // which is why even old ones are read before being judged.
    if (manifest && manifest->Target == kAndroidContent) keep = true;
    if (!keep) {
      doomed.push_back(&e);
      continue;
    }
    // Ticks the name off; what remains after the loop is named by a policy but absent from the
    // folder.
    named.erase(e.name);
    // Set aside rather than added to needed, so that the blobs held back by grace alone can be
    // counted below.
    if (graceOnly && manifest->Target != kAndroidContent) {
      std::vector<std::string> digests;
      for (const auto& f : manifest->Files) digests.push_back(f.SHA256.str());
      waiting.emplace_back(&e, std::move(digests));
      continue;
    }
    for (const auto& f : manifest->Files) needed.insert(f.SHA256.str());
  }
  // Without a manifest the policy names, its blobs cannot be told from litter.
  if (!named.empty()) {
    return base::Fail("prune stopped, nothing removed: the policy names manifests/" +
                      *named.begin() + ", which is missing");
  }

  auto blobs = RegularFiles(tree + "/blobs");
  if (!blobs) return std::unexpected(blobs.error());
  std::map<std::string, std::int64_t> blobSizes;
  for (const TreeFile& e : *blobs) blobSizes[e.name] = e.size;
  std::vector<std::string> waitLines;
  std::set<std::string> waitingBlobs;
  for (const auto& [e, digests] : waiting) {
    std::set<std::string> own;
    std::int64_t ownBytes = 0;
    for (const auto& d : digests) {
      // A blob counts only for the first waiting manifest that lists it: if two share one that
      // nothing else needs, the first reports it and the second does not.
      if (needed.contains(d) || waitingBlobs.contains(d) || !own.insert(d).second) continue;
      for (const auto& name : {d, ChunkIndexName(d)}) {
        if (auto it = blobSizes.find(name); it != blobSizes.end()) ownBytes += it->second;
      }
    }
    waitingBlobs.insert(own.begin(), own.end());
    waitLines.push_back("manifests/" + e->name + " waits until " + UtcTime(e->modified + grace) +
                        ", the end of its grace, with " + Count(own.size(), "blob") +
                        " only it needs (" + FormatBytes(ownBytes) + ")");
  }
  // From here needed is complete, and nothing has been deleted before this point.
  needed.insert(waitingBlobs.begin(), waitingBlobs.end());
  std::size_t removedBlobs = 0;
  std::int64_t freed = 0;
  for (const TreeFile* e : doomed) {
    RETURN_IF_ERROR(Remove(tree + "/manifests/" + e->name));
    out.Line("removed manifests/" + e->name);
    freed += e->size;
  }
  // Makes the removal of the manifests durable before their blobs go, so a crash does not bring
  // back a manifest whose blobs are missing.
  if (!doomed.empty()) RETURN_IF_ERROR(fs::SyncDirectory(tree + "/manifests"));
  // An index goes with its blob, and once its blob is gone; before the blob, so that an
  // interrupted prune leaves no index without its blob.
  std::size_t removedIndexes = 0;
  for (const TreeFile& e : *blobs) {
    auto digest = IndexedDigest(e.name);
    if (!digest) continue;
    const std::string blob(*digest);
    // An index stays only if its blob is both needed and present; a needed digest whose blob is
    // absent still loses its index.
    if (needed.contains(blob) && blobSizes.contains(blob)) continue;
    RETURN_IF_ERROR(Remove(tree + "/blobs/" + e.name));
    out.Line("removed blobs/" + e.name + " (" + FormatBytes(e.size) + ")");
    ++removedIndexes;
    freed += e.size;
  }
  for (const TreeFile& e : *blobs) {
    // Names that are not digests, such as indexes and temporaries, are not this loop's to remove.
    if (!release::DigestOK(e.name) || needed.contains(e.name)) continue;
    RETURN_IF_ERROR(Remove(tree + "/blobs/" + e.name));
    out.Line("removed blobs/" + e.name + " (" + FormatBytes(e.size) + ")");
    ++removedBlobs;
    freed += e.size;
  }
  if (removedBlobs + removedIndexes > 0) RETURN_IF_ERROR(fs::SyncDirectory(tree + "/blobs"));
  for (const auto& line : waitLines) out.Line(line);
  out.Line("pruned " + Count(doomed.size(), "manifest") +
           (removedIndexes == 0
                ? " and " + Count(removedBlobs, "blob")
                : ", " + Count(removedBlobs, "blob") + " and " + CountIndexes(removedIndexes)) +
           ", " + FormatBytes(freed) + " freed");
  return {};
}

}  // namespace publisher
