#include "internal/release/validate.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/quote.h"
#include "internal/memory/split_work.h"
#include "internal/release/content_classes.h"
#include "internal/release/path_keys.h"
#include "internal/release/paths.h"

namespace release {

using memory::ForEachRange;
using memory::ThreadsFor;

namespace {

constexpr std::string_view kAndroidContent = "android-content";

bool ValidRelease(const std::string& target, const Release& release) {
  return ValidTarget(target) && ValidVersion(release.BinaryVersion()) &&
         ValidVersion(release.Version) && DigestOK(release.SHA256) &&
         release.Manifest == "manifests/" + release.SHA256 + ".json";
}

// What an entry's own rules say of it, apart from the other entries.
enum class EntryVerdict : std::uint8_t { kSound, kInvalidFile, kNotAndroidResource };

std::vector<EntryVerdict> JudgeEntries(std::span<const File> files, bool android) {
  std::vector<EntryVerdict> out(files.size());
  ForEachRange(files.size(), ThreadsFor(files.size()), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const File& file = files[i];
      if (!ValidPath(file.Path.view()) || !DigestOK(file.SHA256) || file.Size < 0 ||
          file.Size > kMaxFileSize) {
        out[i] = EntryVerdict::kInvalidFile;
      } else if (android && (file.Executable || !androidResource(file.Path.view()))) {
        out[i] = EntryVerdict::kNotAndroidResource;
      }
    }
  });
  return out;
}

// How many entries, in order, validation looks at before it stops: up to the first invalid one,
// which is refused before its key is added, or through the first one Android content may not
// carry, which is refused after.
std::size_t Reached(const std::vector<EntryVerdict>& verdicts) {
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    if (verdicts[i] == EntryVerdict::kInvalidFile) return i;
    if (verdicts[i] == EntryVerdict::kNotAndroidResource) return i + 1;
  }
  return verdicts.size();
}

}  // namespace

base::Status Validate(const Policy& policy) {
  if (policy.Schema != 1 || !policy.Releases || !policy.Supported ||
      policy.Releases->size() > kMaxTargets || policy.Supported->size() > kMaxTargets ||
      policy.Messages.size() > kMaxMessages) {
    return base::Fail("invalid policy");
  }
  for (const auto& [target, release] : *policy.Releases) {
    if (!ValidRelease(target, release)) {
      // Target names are short and shown as they are; a key longer than any name shows its start.
      return base::Fail("invalid release policy for " +
                        (target.size() <= base::kQuoteShown ? target : base::QuoteShort(target)));
    }
  }
  for (const auto& [target, versions] : *policy.Supported) {
    if (!ValidTarget(target) || versions.size() > kMaxVersionsPerTarget) {
      return base::Fail("invalid supported versions");
    }
    for (const auto& version : versions) {
      if (!ValidVersion(version)) return base::Fail("invalid version");
    }
  }
  for (const auto& message : policy.Messages) {
    if (message.size() > kMaxMessageBytes) return base::Fail("message too long");
  }
  return {};
}

base::Status Validate(const Manifest& manifest) {
  const bool android = manifest.Target == kAndroidContent;
  if (android && !ValidVersion(manifest.ClientVersion)) {
    return base::Fail("Android content must declare its client version");
  }
  if (manifest.Schema != 1 || !ValidVersion(manifest.BinaryVersion()) ||
      !ValidVersion(manifest.Version) || (!ValidTarget(manifest.Target) && !android) ||
      manifest.Files.empty() || manifest.Files.size() > kMaxFiles) {
    return base::Fail("invalid release manifest");
  }

  // Each entry's own rules are judged on several threads at once; the entries are then taken in
  // order, so the fault reported is still the first one.
  const std::vector<EntryVerdict> verdicts = JudgeEntries(manifest.Files, android);
  const std::string client = ClientName(manifest.Target);
  // Keys are formed only for the entries the loop below can reach: a path past the limits is
  // never hashed, however long.
  PathKeys keys(std::span(manifest.Files).first(Reached(verdicts)));
  std::int64_t total = 0;
  bool clientFound = false;
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const File& file = manifest.Files[i];
    // The key joins the set only when every earlier test has passed; a later failure ends
    // validation anyway.
    if (verdicts[i] == EntryVerdict::kInvalidFile || !keys.Insert(i)) {
      return base::Fail("invalid release file " +
                        base::QuoteShort(file.Path.view(), kMaxPathBytes));
    }
    if (verdicts[i] == EntryVerdict::kNotAndroidResource) {
      return base::Fail("invalid Android resource " +
                        base::QuoteShort(file.Path.view(), kMaxPathBytes));
    }
    // Cannot overflow: at most 200,000 sizes of at most 8 GiB each.
    total += file.Size;
    if (file.Path == client) clientFound = true;
  }
  if (keys.HasFileDirectoryConflict()) return base::Fail("file/directory conflict");
  if (total > kMaxReleaseSize || (!android && !clientFound)) {
    return base::Fail("release exceeds size budget or lacks client");
  }
  return {};
}

base::Result<ValidManifest> ValidManifest::Check(Manifest manifest) {
  RETURN_IF_ERROR(Validate(manifest));
  return ValidManifest(std::move(manifest));
}

}  // namespace release
