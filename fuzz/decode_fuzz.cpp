// Decode and Validate on hostile documents. The first two bytes of an input choose the limit
// (near the document's size, so that both sides of the bound are reached) and the size of each
// read (so that buffer refills fall anywhere); the rest is the document.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "internal/distribution/decode.h"
#include "internal/distribution/paths.h"
#include "internal/distribution/validate.h"

namespace {

// Serves the document in small pieces and stops the run if the decoder ever asks for a byte
// past limit + 1.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string_view data, std::size_t chunk, std::int64_t bound)
      : data_(data), chunk_(chunk), bound_(bound) {}

  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (static_cast<std::int64_t>(pos_ + buffer.size()) > bound_) __builtin_trap();
    std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t chunk_;
  std::int64_t bound_;
  std::size_t pos_ = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view doc(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::int64_t limit = static_cast<std::int64_t>(doc.size()) + (data[0] & 0x7f) - 64;
  std::size_t chunk = 1 + (data[1] & 0x3f);
  ChunkReader reader(doc, chunk, std::max<std::int64_t>(limit + 1, 0));

  if (data[0] & 0x80) {
    distribution::Policy policy;
    if (!distribution::Decode(reader, limit, policy)) return 0;
    if (!distribution::Validate(policy)) return 0;
    // A valid policy only names known targets and well-formed manifests.
    for (const auto& [target, release] : *policy.Releases) {
      Check(distribution::ValidTarget(target) && distribution::DigestOK(release.SHA256));
    }
    return 0;
  }
  distribution::Manifest manifest;
  if (!distribution::Decode(reader, limit, manifest)) return 0;
  if (!distribution::Validate(manifest)) return 0;
  // Whatever a valid manifest lists may be written by an installation.
  for (const auto& file : manifest.Files) {
    Check(distribution::ValidPath(file.Path) && !distribution::Protected(file.Path));
    Check(file.Size >= 0 && distribution::DigestOK(file.SHA256));
  }
  return 0;
}
