#include "internal/distribution/validate.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/base/quote.h"
#include "internal/distribution/paths.h"

namespace distribution {
namespace {

constexpr std::string_view kAndroidContent = "android-content";

// Limits of a policy. The map limits equal the number of known targets.
constexpr std::size_t kMaxTargets = 10;
constexpr std::size_t kMaxMessages = 20;
constexpr std::size_t kMaxMessageBytes = 2'000;
constexpr std::size_t kMaxVersionsPerTarget = 100;

// Limits of a manifest.
constexpr std::size_t kMaxFiles = 200'000;
constexpr std::int64_t kMaxFileSize = std::int64_t{8} << 30;     // 8 GiB
constexpr std::int64_t kMaxReleaseSize = std::int64_t{64} << 30;  // 64 GiB

bool ValidRelease(const std::string& target, const Release& release) {
  return ValidTarget(target) && ValidVersion(release.BinaryVersion()) &&
         ValidVersion(release.Version) && DigestOK(release.SHA256) &&
         release.Manifest == "manifests/" + release.SHA256 + ".json";
}

// True when lower-casing could change the text: an ASCII capital or any non-ASCII byte.
bool MayChangeCase(std::string_view text) {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The lower-cased paths of a manifest, as views: into the manifest itself when lower-casing
// leaves a path unchanged (the common case, which then costs no copy), else into owned copies.
class PathKeys {
 public:
  explicit PathKeys(std::size_t expected) { set_.reserve(expected); }

  std::string_view KeyOf(std::string_view path) {
    if (!MayChangeCase(path)) return path;
    std::string lowered = LowerCase(path);
    if (lowered == path) return path;
    return owned_.emplace_back(std::move(lowered));
  }
  bool Contains(std::string_view key) const { return set_.contains(key); }
  void Add(std::string_view key) { set_.insert(key); }

  // True when some key is an ancestor directory of another key.
  bool HasFileDirectoryConflict() const {
    for (std::string_view key : set_) {
      for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
           slash = key.rfind('/', slash - 1)) {
        if (set_.contains(key.substr(0, slash))) return true;
      }
    }
    return false;
  }

 private:
  std::unordered_set<std::string_view> set_;
  std::deque<std::string> owned_;  // a deque never moves its elements, so views stay valid
};

}  // namespace

base::Status Validate(const Policy& policy) {
  if (policy.Schema != 1 || !policy.Releases || !policy.Supported ||
      policy.Releases->size() > kMaxTargets || policy.Supported->size() > kMaxTargets ||
      policy.Messages.size() > kMaxMessages) {
    return base::Fail("invalid policy");
  }
  for (const auto& [target, release] : *policy.Releases) {
    if (!ValidRelease(target, release)) return base::Fail("invalid release policy for " + target);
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

  const std::string client = ClientName(manifest.Target);
  PathKeys keys(manifest.Files.size());
  std::int64_t total = 0;
  bool clientFound = false;
  for (const File& file : manifest.Files) {
    std::string_view key = keys.KeyOf(file.Path);
    if (!ValidPath(file.Path) || !DigestOK(file.SHA256) || file.Size < 0 ||
        file.Size > kMaxFileSize || keys.Contains(key)) {
      return base::Fail("invalid release file " + base::Quote(file.Path));
    }
    if (android && (file.Executable || !androidResource(file.Path))) {
      return base::Fail("invalid Android resource " + base::Quote(file.Path));
    }
    keys.Add(key);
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

}  // namespace distribution
