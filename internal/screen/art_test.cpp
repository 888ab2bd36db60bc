#include "internal/screen/art.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "internal/screen/art_testing.h"

namespace screen {
namespace {

using testing::SamePixels;
using testing::SharedArt;

TEST(Layout, OverPlayIsTheInclusiveDiscOfRadius83) {
  struct Case {
    int x, y;
    bool want;
  };
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  // clang-format off
  const Case cases[] = {
      {482, 531, true},
      {565, 531, true}, {566, 531, false}, {399, 531, true}, {398, 531, false},
      {482, 448, true}, {482, 447, false}, {482, 614, true}, {482, 615, false},
      {541, 590, false},  // 59² + 59² = 6962
      {540, 590, true},   // 58² + 59² = 6845
      {542, 591, false}, {0, 0, false},
      // Pointers far outside the window: no square or sum may overflow.
      {kMin, kMin, false}, {kMax, kMax, false}, {kMin, kMax, false}, {kMax, kMin, false},
      {kMin, 531, false}, {482, kMin, false}, {kMax, 531, false}, {482, kMax, false},
      {-2147483647, 2147483647, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(overPlay(c.x, c.y), c.want) << c.x << "," << c.y;
  }
  // Also as a constant expression, where an overflow would not compile.
  static_assert(!overPlay(kMin, kMin) && !overPlay(kMax, kMax) && overPlay(482, 531));
}

TEST(Layout, RectanglesAreWhereTheScreenExpectsThem) {
  EXPECT_EQ(playButtonRect, (Rect{398, 447, 566, 615}));
  EXPECT_EQ(closeButtonRect.Width(), 30);
  EXPECT_EQ(closeButtonRect.Height(), 22);
  ASSERT_EQ(languageButtonRects.size(), 3u);
  EXPECT_EQ(languageButtonRects[0].Code, "es");
  EXPECT_EQ(languageButtonRects[1].Code, "en");
  EXPECT_EQ(languageButtonRects[2].Code, "br");
  for (const auto& b : languageButtonRects) {
    EXPECT_EQ(b.Area.Width(), 34);
    EXPECT_EQ(b.Area.Height(), 22);
  }
  EXPECT_TRUE(languageButtonRects[0].Area.Contains(517, 210));
  EXPECT_FALSE(languageButtonRects[0].Area.Contains(518, 210));
  EXPECT_FALSE(languageButtonRects[1].Area.Contains(523, 210));
  EXPECT_TRUE(languageButtonRects[1].Area.Contains(524, 210));
}

TEST(LoadArt, ImagesHaveTheirSizes) {
  const artSet& art = SharedArt("es");
  EXPECT_EQ(art.wall.Bounds(), (Rect{0, 0, 960, 715}));
  EXPECT_EQ(art.canvas.Bounds(), (Rect{0, 0, 960, 715}));
  for (const Image& b : art.buttons) EXPECT_EQ(b.Bounds(), (Rect{0, 0, 168, 168}));
  for (const Image& f : art.flags) EXPECT_EQ(f.Bounds(), (Rect{0, 0, 28, 16}));
  EXPECT_FALSE(art.face.Closed());
}

TEST(LoadArt, ButtonsOutsideTheDiscAreTheWallpaper) {
  for (const char* lang : {"es", "en", "br"}) {
    const artSet& art = SharedArt(lang);
    for (size_t k = 0; k < art.buttons.size(); ++k) {
      const Image& b = art.buttons[k];
      for (int j = 0; j < b.Height(); ++j) {
        for (int i = 0; i < b.Width(); ++i) {
          const int x = playButtonRect.X0 + i, y = playButtonRect.Y0 + j;
          if (overPlay(x, y)) continue;
          ASSERT_EQ(b.At(i, j), art.wall.At(x, y))
              << lang << " button " << k << " at " << i << "," << j;
        }
      }
    }
  }
}

TEST(LoadArt, WallpaperSocketLiesUnderThePlayButton) {
  const artSet& art = SharedArt("es");
  // Through the socket the wallpaper is clear, so the disc shows; its ring is opaque and
  // overlaps the disc's rim (radius about 76 against the button's 83).
  for (const Point p : {Point{482, 531}, Point{482, 470}, Point{430, 531}, Point{535, 560}}) {
    EXPECT_EQ(art.wall.At(p.X, p.Y).A, 0) << p.X << "," << p.Y;
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(art.buttons[k].At(p.X - playButtonRect.X0, p.Y - playButtonRect.Y0).A, 255);
    }
  }
  for (const Point p : {Point{482, 531 - 82}, Point{482 + 82, 531}, Point{482, 531 + 82}}) {
    EXPECT_EQ(art.wall.At(p.X, p.Y).A, 255) << p.X << "," << p.Y;
  }
  // Outside the art the window is see-through.
  EXPECT_EQ(art.wall.At(959, 714).A, 0);
  EXPECT_EQ(art.wall.At(940, 20).A, 0);
}

TEST(LoadArt, UnknownLanguagesBuildTheSpanishSet) {
  const artSet& es = SharedArt("es");
  const artSet& en = SharedArt("en");
  for (const char* lang : {"", "EN", "Br", "fr", "es-ES", "en "}) {
    auto art = loadArt(lang);
    ASSERT_TRUE(art.has_value()) << lang;
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ((*art)->buttons[k], es.buttons[k]) << lang;
  }
  // The word differs: the English buttons are not the Spanish ones.
  EXPECT_NE(en.buttons[kButtonNormal], es.buttons[kButtonNormal]);
  EXPECT_NE(SharedArt("br").buttons[kButtonUpdating], es.buttons[kButtonUpdating]);
  // Flags and wallpaper do not depend on the language.
  EXPECT_EQ(en.wall, es.wall);
  EXPECT_EQ(en.flags, es.flags);
}

TEST(LoadArt, FlagsAreOpaqueAndInOrder) {
  const artSet& art = SharedArt("es");
  for (const Image& f : art.flags) {
    for (int y = 0; y < f.Height(); ++y) {
      for (int x = 0; x < f.Width(); ++x) ASSERT_EQ(f.At(x, y).A, 255);
    }
  }
  // Spain is red over yellow, the United Kingdom blue at its corner, Brazil green at its edge.
  const Color es = art.flags[0].At(14, 1), esMid = art.flags[0].At(26, 8);
  EXPECT_GT(es.R, 150);
  EXPECT_LT(es.G, 60);
  EXPECT_GT(esMid.G, 150);
  const Color uk = art.flags[1].At(5, 1);
  EXPECT_GT(uk.B, uk.R);
  const Color br = art.flags[2].At(1, 8);
  EXPECT_GT(br.G, br.R);
  EXPECT_GT(br.G, br.B);
}

TEST(LoadImage, MissingFilesAreNotFoundAndNamed) {
  auto img = LoadImage("flag-de");
  ASSERT_FALSE(img.has_value());
  EXPECT_TRUE(img.error().Is(ENOENT));
  EXPECT_NE(img.error().Text().find("embebidos/flag-de.png"), std::string::npos);
  auto wall = LoadImage("wallpaper");
  ASSERT_TRUE(wall.has_value());
  EXPECT_EQ(wall->Bounds(), (Rect{0, 0, 1448, 1086}));
}

}  // namespace
}  // namespace screen
