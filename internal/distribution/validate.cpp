#include "internal/distribution/validate.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/quote.h"
#include "internal/distribution/paths.h"

namespace distribution {
namespace {

constexpr std::string_view kAndroidContent = "android-content";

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

// A set of texts, viewed rather than owned, kept in insertion order. Open addressing in one flat
// array: a manifest puts up to 200,000 paths in it, and a node per key (as std::unordered_set
// makes) costs an allocation and a cache miss more per key.
class ViewSet {
 public:
  explicit ViewSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, Slot{});
    views_.reserve(expected);
  }

  static std::uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

  // Adds the text, whose Hash is given; false when it was already there.
  bool Insert(std::string_view text) { return Insert(text, Hash(text)); }
  bool Insert(std::string_view text, std::uint64_t hash) {
    std::size_t pos = Find(text, hash);
    if (slots_[pos].index != 0) return false;
    views_.push_back(text);
    slots_[pos] =
        Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(views_.size())};
    if (2 * views_.size() > slots_.size()) Grow();
    return true;
  }
  bool Contains(std::string_view text) const { return slots_[Find(text, Hash(text))].index != 0; }
  // Starts loading the slot where a text of this hash would go, ahead of its Insert.
  void Prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // In insertion order.
  const std::vector<std::string_view>& views() const { return views_; }

 private:
  struct Slot {
    std::uint32_t tag = 0;    // high half of the hash, to skip most comparisons
    std::uint32_t index = 0;  // 1 + position in views_; 0 for a free slot
  };

  // The slot holding `text`, or the free slot where it belongs. The table is never more than
  // half full, so the probe ends.
  std::size_t Find(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t pos = hash & mask;; pos = (pos + 1) & mask) {
      const Slot& slot = slots_[pos];
      if (slot.index == 0 || (slot.tag == tag && views_[slot.index - 1] == text)) return pos;
    }
  }

  void Grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.index == 0) continue;
      std::uint64_t hash = Hash(views_[slot.index - 1]);
      std::size_t pos = hash & mask;
      while (slots_[pos].index != 0) pos = (pos + 1) & mask;
      slots_[pos] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> views_;
};

// The lower-cased paths of a manifest, as views: into the manifest itself when lower-casing
// leaves a path unchanged (the common case, which then costs no copy), else into owned copies.
// All keys and their hashes are formed up front, so that the set's slot for a later key can be
// loaded while earlier ones are checked: with 200,000 keys, waiting for memory is most of the
// cost.
class PathKeys {
 public:
  explicit PathKeys(const std::vector<File>& files) : set_(files.size()) {
    keys_.reserve(files.size());
    hashes_.reserve(files.size());
    for (const File& file : files) {
      keys_.push_back(KeyOf(file.Path));
      hashes_.push_back(ViewSet::Hash(keys_.back()));
    }
  }

  // Adds the key of file `i`; false when the same key was already added.
  bool Insert(std::size_t i) {
    constexpr std::size_t kAhead = 16;
    if (i + kAhead < hashes_.size()) set_.Prefetch(hashes_[i + kAhead]);
    return set_.Insert(keys_[i], hashes_[i]);
  }

  // True when some key is an ancestor directory of another key. Directories already walked are
  // remembered together with all their ancestors, so a release of many files in few folders
  // costs about one lookup per file; walking in document order keeps those lookups warm.
  bool HasFileDirectoryConflict() const {
    ViewSet walked(1024);
    for (std::string_view key : set_.views()) {
      for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
           slash = key.rfind('/', slash - 1)) {
        std::string_view dir = key.substr(0, slash);
        if (!walked.Insert(dir)) break;
        if (set_.Contains(dir)) return true;
      }
    }
    return false;
  }

 private:
  std::string_view KeyOf(std::string_view path) {
    if (!MayChangeCase(path)) return path;
    std::string lowered = LowerCase(path);
    if (lowered == path) return path;
    return owned_.emplace_back(std::move(lowered));
  }

  std::deque<std::string> owned_;       // a deque never moves its elements, so views stay valid
  std::vector<std::string_view> keys_;  // by file
  std::vector<std::uint64_t> hashes_;   // by file
  ViewSet set_;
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
  PathKeys keys(manifest.Files);
  std::int64_t total = 0;
  bool clientFound = false;
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const File& file = manifest.Files[i];
    // The key joins the set only when every earlier test has passed; a later failure ends
    // validation anyway.
    if (!ValidPath(file.Path) || !DigestOK(file.SHA256) || file.Size < 0 ||
        file.Size > kMaxFileSize || !keys.Insert(i)) {
      return base::Fail("invalid release file " + base::Quote(file.Path));
    }
    if (android && (file.Executable || !androidResource(file.Path))) {
      return base::Fail("invalid Android resource " + base::Quote(file.Path));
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

}  // namespace distribution
