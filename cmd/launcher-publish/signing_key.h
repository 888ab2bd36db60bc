#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/release/envelope.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace publisher {

// An Ed25519 private key, held by OpenSSL. Move-only; safe to use from one thread at a time.
class SigningKey {
 public:
  // A new key from the system's random source.
  static base::Result<SigningKey> Generate();
  // The key in a PEM file as `openssl genpkey -algorithm ed25519` writes it (unencrypted PKCS#8).
  // An encrypted key or any other kind of key is refused; nothing is ever asked on a terminal.
  static base::Result<SigningKey> Load(const std::string& path);
  // The key whose 32-byte private seed is `seed` (RFC 8032), for fixed keys in tests.
  static base::Result<SigningKey> FromSeed(std::string_view seed);

  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  // Writes the key in the form Load reads to a new file of mode 0600, flushed to stable storage.
  // An existing file is never replaced, and nothing is left behind when writing fails.
  base::Status Save(const std::string& path) const;
  // The raw 32-byte public key.
  std::string PublicKey() const;
  // The 64-byte signature of `message`.
  base::Result<std::string> Sign(std::string_view message) const;

 private:
  explicit SigningKey(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* key_ = nullptr;
};

// Adds the signature of `key` over the envelope's message.
base::Status Sign(release::Envelope& envelope, const SigningKey& key);

}  // namespace publisher
