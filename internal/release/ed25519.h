#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace release {

// Sizes of raw Ed25519 public keys and signatures.
inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// True when `publicKey` encodes one of the eight points of small order (the neutral point among
// them), in any of the spellings a lenient decoder reads, the sign bit set or not. A signature
// made with no private key at all can pass under such a key, so none is ever trusted.
bool SmallOrderKey(std::string_view publicKey);

// True when `signature` is a valid Ed25519 signature of `message` under the raw public key
// `publicKey`. Anything malformed, including keys and signatures of the wrong length and keys of
// small order, is false.
bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace release
