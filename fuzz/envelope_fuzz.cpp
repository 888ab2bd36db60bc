// Decode of signed policies on hostile input. The first two bytes of an input choose the limit
// (near the document's size, so that both sides of the bound are reached) and the size of each
// read; the rest is the document. Whatever decodes must survive its own encoding unchanged.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "cmd/launcher-publish/encode.h"
#include "fuzz/fuzz_support.h"
#include "internal/release/decode.h"
#include "internal/release/ed25519.h"
#include "internal/release/envelope.h"

namespace {

using fuzzing::Check;
using fuzzing::ChunkReader;

bool Same(const release::Envelope& a, const release::Envelope& b) {
  if (a.Serial != b.Serial || a.Expires != b.Expires || a.Policy != b.Policy ||
      a.Channel != b.Channel || a.Signatures.size() != b.Signatures.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Signatures.size(); ++i) {
    if (a.Signatures[i].Key != b.Signatures[i].Key || a.Signatures[i].Sig != b.Signatures[i].Sig) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view doc(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::int64_t limit = static_cast<std::int64_t>(doc.size()) + (data[0] & 0x7f) - 64;
  std::size_t chunk = 1 + (data[1] & 0x3f);
  ChunkReader reader(doc, chunk, std::max<std::int64_t>(limit + 1, 0));

  release::Envelope envelope;
  if (!release::Decode(reader, limit, envelope)) return 0;
  Check(envelope.Serial > 0);
  Check(envelope.Expires.empty() || release::ExpiryTime(envelope.Expires).has_value());
  Check(release::ValidChannel(envelope.Channel));
  for (const auto& s : envelope.Signatures) {
    Check(s.Key.size() == release::kEd25519KeySize);
    Check(s.Sig.size() == release::kEd25519SignatureSize);
  }

  // Verification of whatever was decoded runs to an answer; no key means no trust.
  Check(!release::Trusted(envelope, {}));
  std::vector<std::string> claimed;
  for (const auto& s : envelope.Signatures) claimed.push_back(s.Key);
  (void)release::Trusted(envelope, claimed);
  (void)release::Expired(envelope, std::chrono::system_clock::now());

  std::string encoded = publisher::Encode(envelope);
  base::MemoryReader again(encoded);
  release::Envelope back;
  Check(release::Decode(again, static_cast<std::int64_t>(encoded.size()), back).has_value());
  Check(Same(envelope, back));
  Check(publisher::Encode(back) == encoded);
  return 0;
}
