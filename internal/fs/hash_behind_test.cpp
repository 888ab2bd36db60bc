#include "internal/fs/hash_behind.h"

#include <optional>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace fs {
namespace {

// The digest of bytes handed over in pieces of every size, with the caller taking over part-way
// as a body longer than declared makes it, equals the digest of the bytes in one piece.
TEST(HashBehindTest, HashesEveryByteHandedOverInOrderAndHandsTheStreamBack) {
  std::mt19937 random(7);
  std::string bytes(3 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (std::size_t takeOver : {std::size_t{0}, bytes.size() / 3, bytes.size()}) {
    HashStream hash;
    std::optional<HashBehind> behind(std::in_place, hash, bytes.data());
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      std::size_t piece = std::min<std::size_t>(1 + random() % 70000, bytes.size() - filled);
      if (behind && filled >= takeOver) behind.reset();
      if (!behind) hash.Update(std::span(bytes.data() + filled, piece));
      filled += piece;
      if (behind) behind->Extend(filled);
    }
    behind.reset();
    EXPECT_EQ(hash.Finish(), HashBytes(bytes)) << "taken over at " << takeOver;
  }
}

}  // namespace
}  // namespace fs
