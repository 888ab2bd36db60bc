/*
 * Converts a digest between hexadecimal text and bytes, high nibble first both ways, so
 * DigestBytes reads back whatever DigestText writes.
 */
#include "internal/release/digest_bytes.h"

namespace release {
namespace {

// Upper case gives -1 too, so each hash has exactly one accepted text.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<ChunkHash> DigestBytes(std::string_view text) {
  ChunkHash hash{};
  // Checked before the loop, which keeps index 2 * i + 1 inside the text.
  if (text.size() != 2 * hash.size()) return std::nullopt;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = Nibble(text[2 * i]), low = Nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a9" gives 10 << 4 | 9, which is 0xa9.
    hash[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return hash;
}

std::string DigestText(const ChunkHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * hash.size());
  for (std::uint8_t b : hash) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace release
