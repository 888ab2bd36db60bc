/*
 * Feeds the same bytes to the hasher by different routes and compares SHA-256 digests. Readers go
 * through Hash, which must also report size and error, while HashStream is checked against
 * HashBytes for several piece sizes. Fixed digests of known inputs anchor both routes.
 */
#include "internal/fs/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace fs {
namespace {

// Yields `size` bytes of 'a', a few at a time, then fails with EIO if asked to.
class PatternReader : public base::Reader {
 public:
  PatternReader(std::int64_t size, bool failAtEnd) : left_(size), fail_(failAtEnd) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (left_ == 0) {
      if (fail_) return base::FailErrno(EIO);
      return 0;
    }
    // Odd-sized reads cross every chunk boundary.
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(left_, 100'003));
    // The span bounds the read too. Hash offers 262,144 bytes, so an input of 250,000 arrives as
    // 100,003, 100,003 and 49,994.
    n = std::min(n, buffer.size());
    std::fill_n(buffer.data(), n, 'a');
    left_ -= static_cast<std::int64_t>(n);
    return n;
  }

 private:
  std::int64_t left_;
  bool fail_;
};

TEST(Hash, KnownDigests) {
  base::MemoryReader empty("");
  HashResult e = Hash(empty);
  EXPECT_EQ(e.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(e.size, 0);
  EXPECT_FALSE(e.err.has_value());

  base::MemoryReader abc("abc");
  EXPECT_EQ(Hash(abc).digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  PatternReader million(1'000'000, false);
  HashResult m = Hash(million);
  EXPECT_EQ(m.digest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(m.size, 1'000'000);
}

TEST(Hash, ReadErrorComesWithCountOfBytesRead) {
  PatternReader failing(250'000, true);
  HashResult r = Hash(failing);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_TRUE(r.err->Is(EIO));
  EXPECT_EQ(r.size, 250'000);
  EXPECT_EQ(r.digest.size(), 64u);
}

TEST(HashStream, PiecesHashAsTheWhole) {
  std::string bytes(1 << 20, '\0');
  // The pattern repeats only after 253 bytes, so pieces lost, doubled or swapped would alter the
  // digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 253);
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, bytes.size()}) {
    HashStream h;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // 63 is one short of SHA-256's 64-byte block, so pieces straddle blocks; the last is cut to
      // the 4 bytes left.
      h.Update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    EXPECT_EQ(h.Finish(), HashBytes(bytes)) << piece;
  }
  HashStream nothing;
  EXPECT_EQ(nothing.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace fs
