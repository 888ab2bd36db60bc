#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "internal/base/error.h"
#include "internal/release/documents.h"
#include "internal/release/limits.h"

namespace release {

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

}  // namespace release
