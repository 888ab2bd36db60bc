#include "internal/release/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace release {
namespace {

// OpenSSL counts in int; long inputs go through in pieces that end on a group boundary.
constexpr std::size_t kChunkGroups = 1 << 20;

// The value of a character of the alphabet, or -1.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // EVP_EncodeBlock writes a NUL after the text, hence the byte of room beyond it.
  std::string piece(std::min(kChunkGroups, (bytes.size() + 2) / 3) * 4 + 1, '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kChunkGroups * 3) {
    std::string_view chunk = bytes.substr(at, kChunkGroups * 3);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(piece.data()), Bytes(chunk),
                            static_cast<int>(chunk.size()));
    out.append(piece.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// EVP_DecodeBlock skips white space at both ends, accepts any bits in the last character and
// counts padding as zero bytes. Those are checked for here first, so that it only ever sees a
// canonical text, and the padding is taken off its count.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with("=")) {
    pad = 1;
  }
  std::string_view data = text.substr(0, text.size() - pad);
  if (!std::all_of(data.begin(), data.end(), [](char c) { return Value(c) >= 0; })) {
    return std::nullopt;
  }
  // One padding character: the last data character carries 2 bits beyond the data; two: 4.
  if (pad > 0 && (Value(data.back()) & (pad == 1 ? 0x03 : 0x0f)) != 0) return std::nullopt;

  std::string out((text.size() / 4) * 3, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kChunkGroups * 4) {
    std::string_view chunk = text.substr(at, kChunkGroups * 4);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written, Bytes(chunk),
                            static_cast<int>(chunk.size()));
    if (n < 0) return std::nullopt;
    written += static_cast<std::size_t>(n);
  }
  out.resize(written - pad);
  return out;
}

}  // namespace release
