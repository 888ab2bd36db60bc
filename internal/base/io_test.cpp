#include "internal/base/io.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Hands out its text a few bytes per read, then fails once `failAt` bytes have gone.
class Trickle final : public Reader {
 public:
  Trickle(std::string text, std::size_t step, std::size_t failAt)
      : text_(std::move(text)), step_(step), failAt_(failAt) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    if (at_ >= failAt_) return Fail("read failed");
    std::size_t n = std::min({buffer.size(), step_, text_.size() - at_});
    text_.copy(buffer.data(), n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t failAt_;
  std::size_t at_ = 0;
};

TEST(ReadFull, FillsTheBufferAcrossShortReadsOrStopsAtTheEnd) {
  char buffer[8];
  Trickle longer("0123456789", 3, 100);
  EXPECT_EQ(ReadFull(longer, buffer), 8u);
  EXPECT_EQ(std::string(buffer, 8), "01234567");

  Trickle shorter("abcde", 2, 100);
  EXPECT_EQ(ReadFull(shorter, buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
}

TEST(ReadFull, PassesOnAReadError) {
  char buffer[8];
  Trickle failing("0123456789", 2, 4);
  auto got = ReadFull(failing, buffer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "read failed");
}

}  // namespace
}  // namespace base
