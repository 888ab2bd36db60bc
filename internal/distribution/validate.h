#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "internal/base/error.h"
#include "internal/distribution/documents.h"

namespace distribution {

// Limits of a policy. The map limits equal the number of known targets.
inline constexpr std::size_t kMaxTargets = 10;
inline constexpr std::size_t kMaxMessages = 20;
inline constexpr std::size_t kMaxMessageBytes = 2'000;
inline constexpr std::size_t kMaxVersionsPerTarget = 100;

// Limits of a manifest.
inline constexpr std::size_t kMaxFiles = 200'000;
inline constexpr std::int64_t kMaxFileSize = std::int64_t{8} << 30;      // 8 GiB
inline constexpr std::int64_t kMaxReleaseSize = std::int64_t{64} << 30;  // 64 GiB

// The release rules a decoded document must pass before the launcher acts on it. Stops at the
// first failing rule and reports it.
base::Status Validate(const Policy& policy);
base::Status Validate(const Manifest& manifest);

// A manifest that has passed Validate and that nothing can change since: code that is handed
// one may rely on it without validating again. Copies stay valid; a moved-from one may only be
// assigned to or destroyed.
class ValidManifest {
 public:
  // Validates `manifest`; on success it is kept, on failure Validate's error is returned.
  static base::Result<ValidManifest> Check(Manifest manifest);

  const Manifest& get() const { return manifest_; }
  const Manifest& operator*() const { return manifest_; }
  const Manifest* operator->() const { return &manifest_; }

 private:
  explicit ValidManifest(Manifest manifest) : manifest_(std::move(manifest)) {}
  Manifest manifest_;
};

}  // namespace distribution
