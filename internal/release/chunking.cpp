#include "internal/release/chunking.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <utility>

namespace release {
namespace {

// The gear values: 256 fixed pseudo-random words, from splitmix64 seeded with the first word of
// SHA-512's initial state, a number nobody chose. Part of the format, like the masks below.
constexpr std::array<std::uint64_t, 256> MakeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x6a09e667f3bcc908;
  for (auto& g : gear) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    g = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGear();

// A cut falls after a byte where the hash's top bits are all zero. The hash shifts left once per
// byte, so its top bits mix the last 47 to 64 bytes, while its low bits would see only the last
// few. Before kChunkAverage 17 bits must be zero, after it 13: chunk lengths crowd about the
// average (about 61 KiB on random data, few beyond 128 KiB) rather than spreading out
// geometrically, so that a change costs about one chunk.
constexpr std::uint64_t kStrictBelow = std::uint64_t{1} << (64 - 17);
constexpr std::uint64_t kLooseBelow = std::uint64_t{1} << (64 - 13);

// The first cut within p[0, n), the gear hash carried in `hash` across calls: the number of
// bytes up to and including the byte after which the cut falls, or 0 when there is none.
template <std::uint64_t kBelow>
std::size_t FindCut(const unsigned char* p, std::size_t n, std::uint64_t& hash) {
  std::uint64_t h = hash;
  for (std::size_t i = 0; i < n; ++i) {
    h = (h << 1) + kGear[p[i]];
    if (h < kBelow) [[unlikely]] {
      hash = h;
      return i + 1;
    }
  }
  hash = h;
  return 0;
}

}  // namespace

ChunkCutter::ChunkCutter(std::vector<std::uint64_t> forced) {
  std::sort(forced.begin(), forced.end());
  forced.erase(std::unique(forced.begin(), forced.end()), forced.end());
  forced.erase(forced.begin(), std::upper_bound(forced.begin(), forced.end(), 0));
  forced_ = std::move(forced);
}

// The first cut within the next n bytes of the current chunk, which holds `length` bytes so far;
// as FindCut. No cut falls within the first kChunkMin bytes, whose hash is never computed.
std::size_t ChunkCutter::Scan(const unsigned char* p, std::size_t n, std::uint64_t length) {
  std::size_t i = 0;
  if (length < kChunkMin) {
    std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunkMin - length));
    i += skip;
    length += skip;
  }
  if (i < n && length < kChunkAverage) {
    std::size_t strict =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - i, kChunkAverage - length));
    if (std::size_t cut = FindCut<kStrictBelow>(p + i, strict, gear_)) return i + cut;
    i += strict;
  }
  if (i < n) {
    if (std::size_t cut = FindCut<kLooseBelow>(p + i, n - i, gear_)) return i + cut;
  }
  return 0;
}

void ChunkCutter::Update(std::span<const char> bytes, std::vector<Chunk>& out) {
  assert(!finished_);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n > 0) {
    std::uint64_t length = offset_ - start_;
    // Bytes before the chunk must end whatever its content: at kChunkMax or the next forced cut.
    std::uint64_t room = kChunkMax - length;
    if (nextForced_ < forced_.size()) room = std::min(room, forced_[nextForced_] - offset_);
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
    std::size_t cut = Scan(p, take, length);
    std::size_t used = cut != 0 ? cut : take;
    offset_ += used;
    p += used;
    n -= used;
    if (cut != 0 || used == room) {
      out.push_back({.Offset = start_, .Length = static_cast<std::uint32_t>(offset_ - start_)});
      start_ = offset_;
      gear_ = 0;
      while (nextForced_ < forced_.size() && forced_[nextForced_] <= offset_) ++nextForced_;
    }
  }
}

void ChunkCutter::Finish(std::vector<Chunk>& out) {
  assert(!finished_);
  finished_ = true;
  if (offset_ == start_) return;
  out.push_back({.Offset = start_, .Length = static_cast<std::uint32_t>(offset_ - start_)});
  start_ = offset_;
}

struct Chunker::Sha {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Chunker::Chunker(std::vector<std::uint64_t> forced)
    : cutter_(std::move(forced)), sha_(std::make_unique<Sha>()) {
  EVP_DigestInit_ex(sha_->ctx.get(), EVP_sha256(), nullptr);
}

Chunker::~Chunker() = default;

// The cutter finds the chunks that end within the bytes; each is hashed from where the bytes or
// the chunk begin, whichever is later, and the rest goes into the next chunk's hash.
void Chunker::Update(std::span<const char> bytes) {
  const std::uint64_t base = cutter_.Offset();
  std::size_t first = chunks_.size();
  cutter_.Update(bytes, chunks_);
  std::size_t at = 0;
  for (; first < chunks_.size(); ++first) {
    Chunk& chunk = chunks_[first];
    const auto end = static_cast<std::size_t>(chunk.Offset + chunk.Length - base);
    EVP_DigestUpdate(sha_->ctx.get(), bytes.data() + at, end - at);
    EVP_DigestFinal_ex(sha_->ctx.get(), chunk.Hash.data(), nullptr);
    EVP_DigestInit_ex(sha_->ctx.get(), EVP_sha256(), nullptr);
    at = end;
  }
  EVP_DigestUpdate(sha_->ctx.get(), bytes.data() + at, bytes.size() - at);
}

void Chunker::Finish() {
  const std::size_t last = chunks_.size();
  cutter_.Finish(chunks_);
  if (chunks_.size() > last) {
    EVP_DigestFinal_ex(sha_->ctx.get(), chunks_.back().Hash.data(), nullptr);
  }
}

std::vector<Chunk> CutChunks(std::span<const char> bytes, std::vector<std::uint64_t> forced) {
  Chunker chunker(std::move(forced));
  chunker.Update(bytes);
  chunker.Finish();
  return chunker.TakeChunks();
}

ChunkHash HashChunk(std::span<const char> bytes) {
  ChunkHash hash{};
  EVP_Digest(bytes.data(), bytes.size(), hash.data(), nullptr, EVP_sha256(), nullptr);
  return hash;
}

}  // namespace release
