#include "internal/release/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace release {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The y coordinates of the points of small order, little-endian, the top bit (the sign of x)
// left out: 0 (order 4), 1 (the neutral point), p-1 (order 2), the two of order 8, and the
// spellings p and p+1 of 0 and 1, which are not canonical but which some decoders reduce.
using Encoding = std::array<unsigned char, kEd25519KeySize>;

constexpr Encoding Fill(unsigned char first, unsigned char rest, unsigned char last) {
  Encoding e{};
  e.fill(rest);
  e.front() = first;
  e.back() = last;
  return e;
}

constexpr std::array<Encoding, 7> kSmallOrder = {
    Fill(0x00, 0x00, 0x00),
    Fill(0x01, 0x00, 0x00),
    Fill(0xec, 0xff, 0x7f),
    Fill(0xed, 0xff, 0x7f),
    Fill(0xee, 0xff, 0x7f),
    Encoding{0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
             0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
             0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    Encoding{0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
             0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
             0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

}  // namespace

bool SmallOrderKey(std::string_view publicKey) {
  if (publicKey.size() != kEd25519KeySize) return false;
  Encoding key;
  std::copy(publicKey.begin(), publicKey.end(), key.begin());
  key.back() &= 0x7f;
  return std::find(kSmallOrder.begin(), kSmallOrder.end(), key) != kSmallOrder.end();
}

bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize ||
      SmallOrderKey(publicKey)) {
    return false;
  }
  PKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), publicKey.size()),
      EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = key && ctx &&
            EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message),
                             message.size()) == 1;
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace release
