/*
 * Computes the SHA-256 and byte count of a stream in one pass, in fixed-size chunks, so memory use
 * does not grow with the input.
 */
#include "internal/distribution/hash.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace distribution {
namespace {

// Large enough that per-call overhead vanishes beside the hashing itself, small enough to stay
// in the L2 cache.
constexpr std::size_t kChunk = 256 * 1024;

// High half of each byte first: 0x3c gives '3' (0x3c >> 4) and 'c' (0x3c & 15).
std::string Hex(const unsigned char* bytes, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

HashResult Hash(base::Reader& in) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(kChunk);
  HashResult result;
  for (;;) {
    auto n = in.Read(buffer);
    // On a read error, size and digest still describe the bytes read before it, so callers must
    // check err first.
    if (!n) {
      result.err = n.error();
      break;
    }
    // Zero bytes means end of input.
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    result.size += static_cast<std::int64_t>(*n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  result.digest = Hex(digest, length);
  return result;
}

}  // namespace distribution
