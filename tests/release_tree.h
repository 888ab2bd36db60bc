#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/release/documents.h"

namespace testsupport {

// One file of a release written for tests and benchmarks: either the given `content`, or, when
// that is empty and `size` is positive, `size` pseudo-random bytes drawn from `seed` (files that
// share a seed and size share content).
struct ReleaseFile {
  std::string path;
  std::string content;
  std::int64_t size = 0;
  std::uint64_t seed = 0;
  bool executable = false;
};

// Writes a release service tree under `root` (created when missing): "policy.json" naming
// `version` for "darwin-amd64" as published and supported, "manifests/<sha256>.json", and
// "blobs/<sha256>" once per distinct content. Generated content is streamed, never held whole.
// Returns the manifest's entries, in the order given.
inline ReleaseFile Generated(std::string path, std::int64_t size, std::uint64_t seed,
                             bool executable = false) {
  return ReleaseFile{std::move(path), "", size, seed, executable};
}
inline ReleaseFile Literal(std::string path, std::string content) {
  return ReleaseFile{std::move(path), std::move(content), 0, 0, false};
}

base::Result<std::vector<release::File>> WriteRelease(const std::string& root,
                                                      const std::string& version,
                                                      const std::vector<ReleaseFile>& files);

// Writes only "policy.json" and the manifest listing `entries`, with no blobs: enough for a
// check-only run. Returns the manifest's size in bytes.
base::Result<std::int64_t> WriteListing(const std::string& root, const std::string& version,
                                        const std::vector<release::File>& entries);

}  // namespace testsupport
