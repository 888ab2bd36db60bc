#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace release {

// Sizes of raw Ed25519 public keys and signatures.
inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// True when `signature` is a valid Ed25519 signature of `message` under the raw public key
// `publicKey`. Anything malformed, including keys and signatures of the wrong length, is false.
bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace release
