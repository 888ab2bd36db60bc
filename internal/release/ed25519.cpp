/*
 * Checks an Ed25519 signature through OpenSSL's EVP interface, from the raw key bytes. A wrong
 * length, a refused key and a failed allocation all end as false.
 */
#include "internal/release/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace release {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  PKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), publicKey.size()),
      EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The order matters: key and context are tested before use, and the context must be initialised
  // with the key before it verifies.
  bool ok = key && ctx &&
            EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message),
                             message.size()) == 1;
  // Failed calls can leave entries in the thread's OpenSSL error queue, where a later, unrelated
  // error check would find them.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace release
