#pragma once

#include <string>

#include "internal/release/documents.h"
#include "internal/release/envelope.h"

namespace publisher {

// The JSON form of the release documents as a writer publishes them: keys in field order,
// optional fields (client_version, executable, messages) left out when empty, one value, no
// trailing line break. Decode reads them back to equal records.
std::string Encode(const release::Policy& policy);
std::string Encode(const release::Manifest& manifest);
// The signed envelope in the same way: "expires" left out when empty.
std::string Encode(const release::Envelope& envelope);

}  // namespace publisher
