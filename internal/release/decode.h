#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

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
// The same for a manifest held whole in writable memory, decoded in place: its strings are
// unescaped where they lie, so that no text is copied before the record keeps it, and the
// document's bytes are overwritten. The limit is the document's size. `passed(offset)` is told,
// now and then, that no byte before `offset` will be read again, so that the caller may give
// those pages back while the record grows. Verdict, message and record are those of Decode.
base::Status DecodeInPlace(std::span<char> document, Manifest& out,
                           const std::function<void(std::size_t)>& passed = {});
// The same for a signed policy, which must then also pass CheckEnvelope: a positive serial, a
// readable expires text, 32-byte keys and 64-byte signatures.
base::Status Decode(base::Reader& stream, std::int64_t limit, Envelope& out);

}  // namespace release
