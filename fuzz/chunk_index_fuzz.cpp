// Decode of chunk indexes on hostile input. The first byte of an input says whether to make the
// top's and the groups' hashes right before decoding (odd: yes), so that the checks behind the
// hashes are reached at all; the rest is the index. Whatever decodes must encode to the very same
// bytes, and the top with its groups, decoded apart as a launcher fetches them, must agree with
// the whole.

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/release/chunk_index.h"

namespace {

using fuzzing::Check;

std::uint64_t Little(std::string_view bytes, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return v;
}

void PutSha256(std::string& bytes, std::size_t at, std::string_view of) {
  EVP_Digest(of.data(), of.size(), reinterpret_cast<unsigned char*>(bytes.data() + at), nullptr,
             EVP_sha256(), nullptr);
}

// Writes each group's hash over the records its count names, where they lie within the input,
// then the top's hash; leaves the input alone where its head cannot say where those are.
void Reseal(std::string& bytes) {
  auto topSize = release::ChunkIndexTopSize(bytes);
  if (!topSize || *topSize > bytes.size()) return;
  const std::size_t top = static_cast<std::size_t>(*topSize);
  const std::uint64_t groups = Little(bytes, 60, 4);
  const std::size_t table = top - 32 - static_cast<std::size_t>(groups) * release::kChunkGroupSize;
  std::uint64_t record = top;
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::size_t at = table + static_cast<std::size_t>(g) * release::kChunkGroupSize;
    const std::uint64_t length = release::kChunkRecordSize * Little(bytes, at + 4, 4);
    if (record + length > bytes.size()) break;
    PutSha256(bytes, at + 24, std::string_view(bytes).substr(record, length));
    record += length;
  }
  PutSha256(bytes, top - 32, std::string_view(bytes).substr(0, top - 32));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) Reseal(bytes);

  auto index = release::DecodeChunkIndex(bytes);
  auto topSize = release::ChunkIndexTopSize(bytes);
  if (!topSize || *topSize > bytes.size()) {
    Check(!index.has_value());
    return 0;
  }
  std::span<const char> all(bytes);
  auto top = release::DecodeChunkIndexTop(all.first(static_cast<std::size_t>(*topSize)));
  if (!top) {
    Check(!index.has_value());
    return 0;
  }
  Check(top->TopSize() == *topSize);
  std::span<const char> records = all.subspan(static_cast<std::size_t>(*topSize));
  auto chunks = release::DecodeChunkGroups(*top, 0, top->Groups.size(), records);
  Check(index.has_value() == (chunks.has_value() && top->IndexSize() == bytes.size()));
  if (!index) return 0;

  Check(index->Top == *top);
  Check(index->Chunks == *chunks);
  Check(release::EncodeChunkIndex(*index) == bytes);
  // Group by group, as a launcher fetches the ones it lacks.
  std::size_t next = 0;
  for (std::size_t g = 0; g < top->Groups.size(); ++g) {
    auto [from, to] = top->RecordsRange(g, g + 1);
    auto one = release::DecodeChunkGroups(
        *top, g, g + 1,
        all.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    Check(one.has_value() && next + one->size() <= index->Chunks.size());
    for (const release::Chunk& c : *one) Check(c == index->Chunks[next++]);
  }
  Check(next == index->Chunks.size());
  return 0;
}
