#include "cmd/launcher-publish/signing_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "internal/base/io.h"
#include "internal/base/unique_fd.h"
#include "internal/fs/sync.h"
#include "internal/release/ed25519.h"

namespace publisher {

using release::kEd25519KeySize;
using release::kEd25519SignatureSize;

namespace {

using release::kEd25519KeySize;
using release::kEd25519SignatureSize;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A PEM private key is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL keeps failures in a per-thread queue that other users of the library (the TLS of the
// HTTP client) read; a failure handled here must not linger there.
base::Status OpenSSLFailure(std::string message) {
  ERR_clear_error();
  return base::Fail(std::move(message));
}

// Refuses encrypted keys instead of letting OpenSSL ask for a pass phrase on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

base::Result<std::string> ReadKeyFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::FailWrap(path, base::Error::FromErrno(errno));
  std::string text(kLargestKeyFile + 1, '\0');
  base::FdReader in(fd.Get());
  auto got = base::ReadFull(in, text);
  if (!got) return base::FailWrap(path, got.error());
  text.resize(*got);
  if (*got > kLargestKeyFile) return base::Fail(path + ": not an Ed25519 private key in PEM");
  return text;
}

}  // namespace

base::Result<SigningKey> SigningKey::Generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) return std::unexpected(OpenSSLFailure("cannot generate an Ed25519 key").error());
  return SigningKey(key);
}

base::Result<SigningKey> SigningKey::Load(const std::string& path) {
  auto text = ReadKeyFile(path);
  if (!text) return std::unexpected(text.error());
  // This BIO reads straight from text without copying it, so text must outlive it and stay
  // unchanged until the key is parsed.
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), BIO_free);
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr;
  // The PEM text holds the private key, so it is wiped as soon as parsing ends, before the result
  // is examined and whether or not it succeeded.
  OPENSSL_cleanse(text->data(), text->size());
  // PEM can carry other key types, such as RSA, which parse without error and are refused here.
  // Freeing a null key does nothing, so both cases share one exit.
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::unexpected(OpenSSLFailure(path + ": not an Ed25519 private key in PEM").error());
  }
  return SigningKey(key);
}

base::Result<SigningKey> SigningKey::FromSeed(std::string_view seed) {
  // A seed of the wrong length never reaches OpenSSL; it ends in the same error as a seed the
  // library rejects.
  EVP_PKEY* key =
      seed.size() == kEd25519KeySize
          ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size())
          : nullptr;
  if (!key) return std::unexpected(OpenSSLFailure("invalid Ed25519 private seed").error());
  return SigningKey(key);
}

// The source is left with null, so its destructor frees nothing and the key is released once.
SigningKey::SigningKey(SigningKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  // Without this test, moving a key onto itself would free it and then go on holding the dead
  // pointer.
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

base::Status SigningKey::Save(const std::string& path) const {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSSLFailure("cannot encode the private key");
  }
  char* pem = nullptr;
  // pem points into the BIO's own memory and is not a copy, so bio has to stay alive until the
  // bytes are written and wiped.
  long length = BIO_get_mem_data(bio.get(), &pem);
  // Exclusive creation: a key that exists already is never overwritten, whatever the caller.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return base::FailWrap(path, base::Error::FromErrno(errno));
  base::Status done =
      base::WriteAll(fd.Get(), std::string_view(pem, static_cast<std::size_t>(length)));
  // The umask can only have taken bits away; set exactly owner read and write.
  if (done && ::fchmod(fd.Get(), 0600) != 0) done = base::FailErrno(errno);
  // Each step runs only if those before it succeeded, so done keeps the first error. The sync
  // comes before success is reported, as a new key exists nowhere else.
  if (done) done = fs::SyncToStorage(fd.Get());
  // Release hands the descriptor over, so it is closed once and a failure to close can still be
  // reported.
  if (::close(fd.Release()) != 0 && done) done = base::FailErrno(errno);
  OPENSSL_cleanse(pem, static_cast<std::size_t>(length));
  // The exclusive open proves that this call created the file, so removing it cannot delete an
  // older key, and a later attempt will not be stopped by a partial one.
  if (!done) {
    ::unlink(path.c_str());
    return base::FailWrap(path, done.error());
  }
  return {};
}

// Returns the raw key bytes, not PEM, or an empty string when OpenSSL cannot supply them.
std::string SigningKey::PublicKey() const {
  std::string out(kEd25519KeySize, '\0');
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &length) !=
      1) {
    ERR_clear_error();
    return "";
  }
  out.resize(length);
  return out;
}

base::Result<std::string> SigningKey::Sign(std::string_view message) const {
  std::string signature(kEd25519SignatureSize, '\0');
  // Passed in as the room available and set by OpenSSL to the bytes written, which the resize
  // below then applies.
  std::size_t length = signature.size();
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes the message itself: no digest is named, and it is signed in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     Bytes(message), message.size()) != 1) {
    return std::unexpected(OpenSSLFailure("cannot sign with the Ed25519 key").error());
  }
  signature.resize(length);
  return signature;
}

// Appends to the signatures already there, so calling it once per key collects them all. The
// envelope is left unchanged when signing fails.
base::Status Sign(release::Envelope& envelope, const SigningKey& key) {
  auto sig = key.Sign(release::SignedMessage(envelope));
  if (!sig) return std::unexpected(sig.error());
  envelope.Signatures.push_back({key.PublicKey(), std::move(*sig)});
  return {};
}

}  // namespace publisher
