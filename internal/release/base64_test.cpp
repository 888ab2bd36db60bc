#include "internal/release/base64.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace release {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648, section 10, and the two characters beyond the alphanumerics.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
}

TEST(Base64, RefusesEverythingButTheOneCanonicalText) {
  const char* cases[] = {
      "Zg",          // padding left out
      "Zg=",         // padding short
      "Zm9vY===",    // three padding characters
      "Zh==",        // bits beyond the data set
      "Zm9=",        // the same with one padding character
      " Zm9v",       // white space before
      "Zm9v\n",      // a line break after
      "Zm9v\nYmFy",  // a line break inside
      "Zm9v YmFy",   // a blank inside
      "Zg==Zg==",    // padding in the middle
      "====",        // padding only
      "Zm9v=",       // padding after a whole group
      "-_-_",        // the URL-safe alphabet
      "Zm\x80v",     // a byte outside ASCII
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeBase64(text), std::nullopt);
  }
  // A NUL is no end: the whole length counts.
  EXPECT_EQ(DecodeBase64(std::string_view("Zm9v\0Zm9", 8)), std::nullopt);
}

TEST(Base64, RoundTripsEveryByteAcrossOpenSSLsPieces) {
  // Long enough for several of the pieces the codec hands OpenSSL, and not a multiple of three,
  // so padding meets a piece boundary.
  std::string bytes;
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < (3u << 21) + 1; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 23));
  }
  std::string text = EncodeBase64(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_TRUE(text.ends_with("=="));
  EXPECT_EQ(DecodeBase64(text), bytes);
  EXPECT_EQ(DecodeBase64(text.substr(0, text.size() - 1)), std::nullopt);
}

}  // namespace
}  // namespace release
