#include "internal/screen/font.h"

#include <gtest/gtest.h>

#include "embebidos/embedded.h"

namespace screen {
namespace {

Face OpenFace() {
  auto font = embebidos::Find("embebidos/DejaVuSans.ttf");
  EXPECT_TRUE(font.has_value());
  auto face = Face::Open(*font, 15);
  EXPECT_TRUE(face.has_value()) << face.error().Text();
  return std::move(*face);
}

// The pixels of img from column x0 on, compared with ref from column x0 + dx on.
bool ShiftedCopy(const Image& img, const Image& ref, int dx) {
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x + dx < img.Width(); ++x) {
      if (!(img.At(x + dx, y) == ref.At(x, y))) return false;
    }
  }
  return true;
}

TEST(Face, TextMovesByWholePixels) {
  Face face = OpenFace();
  for (const char* s : {"Checking files\u2026", "AVAWAY To", "25.0%   5.0 / 20.0 MiB"}) {
    SCOPED_TRACE(s);
    Image a(300, 30), b(300, 30);
    face.Draw(a, 10, 20, s, {255, 255, 255, 255});
    face.Draw(b, 13, 20, s, {255, 255, 255, 255});
    EXPECT_NE(a, Image(300, 30));
    EXPECT_TRUE(ShiftedCopy(b, a, 3));
    // Drawing again from the glyph cache gives the same pixels.
    Image again(300, 30);
    face.Draw(again, 10, 20, s, {255, 255, 255, 255});
    EXPECT_EQ(again, a);
  }
}

TEST(Face, RunsAreTheSumOfTheirGlyphsPlusKerning) {
  Face face = OpenFace();
  // At 15 pixels per em a digit of this face advances 10 pixels: whole, hinted advances.
  EXPECT_EQ(face.Advance("0"), 10);
  EXPECT_EQ(face.Advance("0123456789"), 100);
  EXPECT_EQ(face.Advance(""), 0);
  // "A" then "V" drawn one after the other, the second at the run's advance minus its own, gives
  // the run: the layout is glyph by glyph on whole pixels, kerning included.
  const int run = face.Advance("AV");
  Image whole(60, 30), parts(60, 30);
  face.Draw(whole, 5, 20, "AV", {255, 255, 255, 255});
  face.Draw(parts, 5, 20, "A", {255, 255, 255, 255});
  face.Draw(parts, 5 + run - face.Advance("V"), 20, "V", {255, 255, 255, 255});
  EXPECT_EQ(whole, parts);
  // The face kerns this pair, so the run is shorter than the glyphs side by side.
  EXPECT_LT(run, face.Advance("A") + face.Advance("V"));
}

TEST(Face, ClippedAtTheEdgesAndSilentWhenClosed) {
  Face face = OpenFace();
  Image img(20, 20);
  // Half off every edge: must not write outside the image (the sanitizers watch this).
  face.Draw(img, -6, 10, "WWW", {255, 0, 0, 255});
  face.Draw(img, 14, 26, "ggg", {255, 0, 0, 255});
  face.Draw(img, 5, -2, "\xFF\xFE", {255, 0, 0, 255});
  EXPECT_NE(img, Image(20, 20));
  face.Close();
  EXPECT_TRUE(face.Closed());
  Image clean(20, 20);
  face.Draw(clean, 2, 15, "x", {255, 0, 0, 255});
  EXPECT_EQ(clean, Image(20, 20));
  face.Close();  // twice is harmless
}

TEST(Face, OpenRefusesWhatIsNotAFont) {
  const uint8_t junk[] = {0, 1, 2, 3, 4, 5, 6, 7};
  auto face = Face::Open(junk, 15);
  ASSERT_FALSE(face.has_value());
  EXPECT_EQ(face.error().Text(), "font: cannot parse the face");
  EXPECT_FALSE(Face::Open({}, 15).has_value());
}

}  // namespace
}  // namespace screen
