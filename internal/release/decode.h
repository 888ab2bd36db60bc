#pragma once

#include <cstdint>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/release/documents.h"
#include "internal/release/envelope.h"

namespace release {

// Decodes one JSON document strictly into `out`, never reading more than limit + 1 bytes of
// `stream`. Fails with the decoder's own error, or with "oversize or trailing JSON" when the
// value ends past the limit or anything but white space follows it. `out` may be partly filled
// on failure. Of a manifest's files, at most one more than a valid manifest lists is kept (the
// rest are decoded and dropped), which leaves validation's verdict as it is.
base::Status Decode(base::Reader& stream, std::int64_t limit, Policy& out);
base::Status Decode(base::Reader& stream, std::int64_t limit, Manifest& out);
// The same for a signed policy, which must then also pass CheckEnvelope: a positive serial, a
// readable expires text, 32-byte keys and 64-byte signatures.
base::Status Decode(base::Reader& stream, std::int64_t limit, Envelope& out);

}  // namespace release
