#pragma once

#include <string>

#include "internal/distribution/documents.h"

namespace distribution {

// The JSON form of the release documents as a writer publishes them: keys in field order,
// optional fields (client_version, executable, messages) left out when empty, one value, no
// trailing line break. Decode reads them back to equal records.
std::string Encode(const Policy& policy);
std::string Encode(const Manifest& manifest);

}  // namespace distribution
