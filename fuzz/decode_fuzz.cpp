// Decode and Validate on hostile documents, and decoding in place against decoding from a reader.
// The first two bytes of an input choose the limit (near the document's size, so that both sides
// of the bound are reached) and the size of each read (so that buffer refills fall anywhere); the
// rest is the document.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/release/decode.h"
#include "internal/release/paths.h"
#include "internal/release/validate.h"

using fuzzing::Check;
using fuzzing::ChunkReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view doc(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::int64_t limit = static_cast<std::int64_t>(doc.size()) + (data[0] & 0x7f) - 64;
  std::size_t chunk = 1 + (data[1] & 0x3f);
  ChunkReader reader(doc, chunk, std::max<std::int64_t>(limit + 1, 0));

  if (data[0] & 0x80) {
    release::Policy policy;
    if (!release::Decode(reader, limit, policy)) return 0;
    if (!release::Validate(policy)) return 0;
    // A valid policy only names known targets and well-formed manifests.
    for (const auto& [target, release] : *policy.Releases) {
      Check(release::ValidTarget(target) && release::DigestOK(release.SHA256));
    }
    return 0;
  }
  release::Manifest manifest;
  const base::Status decoded = release::Decode(reader, limit, manifest);
  // Decoded in place, the same bytes give the same verdict, message and record.
  if (limit >= static_cast<std::int64_t>(doc.size())) {
    std::string bytes(doc);
    release::Manifest inPlace;
    const base::Status again = release::DecodeInPlace(bytes, inPlace);
    Check(again.has_value() == decoded.has_value());
    if (!decoded) Check(again.error().Text() == decoded.error().Text());
    Check(inPlace.Schema == manifest.Schema && inPlace.Version == manifest.Version &&
          inPlace.Target == manifest.Target && inPlace.ClientVersion == manifest.ClientVersion &&
          inPlace.Files.size() == manifest.Files.size());
    for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
      const release::File &a = manifest.Files[i], &b = inPlace.Files[i];
      Check(a.Path == b.Path && a.SHA256.view() == b.SHA256.view() && a.Size == b.Size &&
            a.Executable == b.Executable);
    }
  }
  if (!decoded) return 0;
  if (!release::Validate(manifest)) return 0;
  // Whatever a valid manifest lists may be written by an installation.
  for (const auto& file : manifest.Files) {
    Check(release::ValidPath(file.Path.view()) && !release::Protected(file.Path.view()));
    Check(file.Size >= 0 && release::DigestOK(file.SHA256));
  }
  return 0;
}
