#include "internal/fs/hash.h"

#include <openssl/evp.h>

#include <memory>
#include <span>

namespace fs {
namespace {

// Large enough that per-call overhead vanishes beside the hashing itself, small enough to stay
// in the L2 cache.
constexpr std::size_t kChunk = 256 * 1024;

std::string Hex(const unsigned char* bytes, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

// Hands every block it reads on to a descriptor before the caller sees it, so that hashing what
// is read is hashing exactly what was written.
class TeeReader final : public base::Reader {
 public:
  TeeReader(base::Reader& in, int out) : in_(in), out_(out) {}

  base::Result<std::size_t> Read(std::span<char> buffer) override {
    auto n = in_.Read(buffer);
    if (!n || *n == 0) return n;
    if (auto written = base::WriteAll(out_, {buffer.data(), *n}); !written) {
      failedWriting_ = true;
      return std::unexpected(written.error());
    }
    return n;
  }
  bool FailedWriting() const { return failedWriting_; }

 private:
  base::Reader& in_;
  int out_;
  bool failedWriting_ = false;
};

}  // namespace

std::string HashBytes(std::string_view bytes) {
  HashStream h;
  h.Update(bytes);
  return h.Finish();
}

struct HashStream::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

HashStream::HashStream() : ctx_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr);
}

HashStream::~HashStream() = default;

void HashStream::Update(std::span<const char> bytes) {
  EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size());
}

std::string HashStream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx_->md.get(), digest, &length);
  return Hex(digest, length);
}

HashResult copyHashed(int out, base::Reader& in) {
  TeeReader tee(in, out);
  HashResult result = Hash(tee);
  result.writing = tee.FailedWriting();
  return result;
}

HashResult Hash(base::Reader& in) {
  // Not value-initialised: every byte is written by a read before it is hashed.
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  return Hash(in, {buffer.get(), kChunk});
}

HashResult Hash(base::Reader& in, std::span<char> buffer) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  HashResult result;
  for (;;) {
    auto n = in.Read(buffer);
    if (!n) {
      result.err = n.error();
      break;
    }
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

}  // namespace fs
