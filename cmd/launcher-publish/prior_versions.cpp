/*
 * Collects which versions of given paths the tree's manifests list, then supplies the cuts of
 * those versions for a new blob's chunk index. Load fixes the order of preference once, and For
 * walks it path by path, reading index files from the tree as it goes, so the tree must still be
 * in place then.
 */
#include "cmd/launcher-publish/prior_versions.h"

#include <algorithm>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/manifest_file.h"
#include "cmd/launcher-publish/tree_files.h"
#include "internal/release/documents.h"

namespace publisher {

base::Result<PriorVersions> PriorVersions::Load(const std::string& tree, const std::string& current,
                                                const std::set<std::string, std::less<>>& paths) {
  auto files = RegularFiles(tree + "/manifests");
  if (!files) return std::unexpected(files.error());
  std::vector<const TreeFile*> order;
  for (const TreeFile& e : *files) {
    std::string_view name = e.name;
    // The 5 is the length of ".json"; what precedes it must be a digest, so other files in the
    // folder are passed over.
    if (name.ends_with(".json") && release::DigestOK(name.substr(0, name.size() - 5))) {
      order.push_back(&e);
    }
  }
  auto rank = [&](const TreeFile* e) { return "manifests/" + e->name == current ? 0 : 1; };
  std::ranges::sort(order, [&](const TreeFile* a, const TreeFile* b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (a->modified != b->modified) return a->modified > b->modified;
    // Settles equal times by name, keeping the order the same from run to run.
    return a->name < b->name;
  });
  PriorVersions priors;
  priors.tree_ = tree;
  for (const TreeFile* e : order) {
    auto manifest = ReadManifestFile(tree + "/manifests/" + e->name);
    if (!manifest) continue;
    for (const auto& f : manifest->Files) {
      auto wanted = paths.find(f.Path.view());
      if (wanted == paths.end()) continue;
      auto& seen = priors.versions_[*wanted];
      // A file unchanged across releases is recorded once, at its most preferred position.
      if (std::ranges::none_of(seen, [&](const Version& v) { return f.SHA256 == v.digest; })) {
        seen.push_back({f.SHA256.str(), f.Size});
      }
    }
  }
  return priors;
}

std::vector<release::PriorVersion> PriorVersions::For(std::span<const std::string_view> paths,
                                                      std::string_view digest) const {
  std::vector<release::PriorVersion> out;
  // Starting with the new digest keeps a blob from being its own prior. Digests are marked before
  // their index is read, so an unusable one is not read again for another path.
  std::set<std::string_view> tried{digest};
  for (const auto& path : paths) {
    auto it = versions_.find(path);
    if (it == versions_.end()) continue;
    for (const Version& v : it->second) {
      if (out.size() == release::kChunkIndexMostPriors) return out;
      if (!tried.insert(v.digest).second) continue;
      auto top = ReadChunkIndexTop(tree_ + "/blobs/" + ChunkIndexName(v.digest));
      if (!top || top->Cuts.empty() || !IndexMismatch(*top, v.digest, v.size).empty()) continue;
      out.push_back({top->BlobSize, top->BlobSHA256, std::move(top->Cuts)});
    }
  }
  return out;
}

}  // namespace publisher
