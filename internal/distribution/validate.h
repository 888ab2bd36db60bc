#pragma once

#include "internal/base/error.h"
#include "internal/distribution/documents.h"

namespace distribution {

// The release rules a decoded document must pass before the launcher acts on it. Stops at the
// first failing rule and reports it.
base::Status Validate(const Policy& policy);
base::Status Validate(const Manifest& manifest);

}  // namespace distribution
