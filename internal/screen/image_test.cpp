#include "internal/screen/image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/screen/art.h"

namespace screen {
namespace {

std::vector<uint8_t> EncodePNG(int w, int h, const std::vector<uint8_t>& straightRGBA) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(w);
  png.height = static_cast<png_uint_32>(h);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, straightRGBA.data(), 0, nullptr));
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(
      png_image_write_to_memory(&png, out.data(), &size, 0, straightRGBA.data(), 0, nullptr));
  out.resize(size);
  return out;
}

bool Premultiplied(const Image& img) {
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      const Color c = img.At(x, y);
      if (c.R > c.A || c.G > c.A || c.B > c.A) return false;
    }
  }
  return true;
}

TEST(Image, NewImageIsTransparentWithRowsWithoutGaps) {
  Image img(7, 3);
  EXPECT_EQ(img.Stride(), 28);
  ASSERT_EQ(img.Bytes().size(), 7u * 3u * 4u);
  for (uint8_t b : img.Bytes()) EXPECT_EQ(b, 0);
}

TEST(Image, DecodePremultipliesStraightAlpha) {
  // opaque orange, half-transparent white, fully transparent red, a quarter of grey
  const std::vector<uint8_t> straight = {255, 128, 0, 255, 255, 255, 255, 128,
                                         255, 0,   0, 0,   200, 100, 50,  64};
  auto img = DecodePNG(EncodePNG(2, 2, straight));
  ASSERT_TRUE(img.has_value()) << img.error().Text();
  ASSERT_EQ(img->Width(), 2);
  ASSERT_EQ(img->Height(), 2);
  EXPECT_EQ(img->At(0, 0), (Color{255, 128, 0, 255}));
  EXPECT_EQ(img->At(1, 0), (Color{128, 128, 128, 128}));
  EXPECT_EQ(img->At(0, 1), (Color{0, 0, 0, 0}));
  EXPECT_EQ(img->At(1, 1), (Color{50, 25, 13, 64}));
}

TEST(Image, DecodeRejectsWhatIsNotAPNG) {
  const std::vector<uint8_t> good = EncodePNG(1, 1, {1, 2, 3, 4});
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
      std::vector<uint8_t>(
          good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),  // cut short
  };
  for (const auto& file : bad) {
    auto img = DecodePNG(file);
    ASSERT_FALSE(img.has_value());
    EXPECT_EQ(img.error().Text().rfind("png: ", 0), 0u) << img.error().Text();
  }
}

TEST(Image, FillReplacesOrBlendsAndClips) {
  Image img(4, 4);
  Fill(img, {0, 0, 4, 4}, {10, 20, 30, 255});
  Fill(img, {2, 2, 9, 9}, {0, 0, 0, 0});  // copy of transparent clears, clipped to the image
  EXPECT_EQ(img.At(1, 1), (Color{10, 20, 30, 255}));
  EXPECT_EQ(img.At(3, 3), (Color{0, 0, 0, 0}));
  Fill(img, {0, 0, 1, 1}, {255, 255, 255, 128}, Op::kOver);
  // 128 + 10 x (1 - 128/255) = 133
  EXPECT_EQ(img.At(0, 0), (Color{133, 138, 143, 255}));
  EXPECT_EQ(img.At(1, 0), (Color{10, 20, 30, 255}));
}

TEST(Image, CompositeCopiesOnlyWhereTheSourceIs) {
  Image src(3, 2);
  Fill(src, src.Bounds(), {1, 2, 3, 255});
  src.Set(2, 1, {0, 0, 0, 0});
  Image dst(4, 4);
  Fill(dst, dst.Bounds(), {9, 9, 9, 255});
  // Partly off the right and bottom edges.
  Composite(dst, 2, 3, src, Op::kCopy);
  EXPECT_EQ(dst.At(2, 3), (Color{1, 2, 3, 255}));
  EXPECT_EQ(dst.At(3, 3), (Color{1, 2, 3, 255}));
  EXPECT_EQ(dst.At(1, 3), (Color{9, 9, 9, 255}));
  EXPECT_EQ(dst.At(2, 2), (Color{9, 9, 9, 255}));
  // A source part outside the source touches nothing.
  Composite(dst, 0, 0, src, {1, 0, 5, 5}, Op::kCopy);
  EXPECT_EQ(dst.At(0, 0), (Color{1, 2, 3, 255}));
  EXPECT_EQ(dst.At(1, 1), (Color{0, 0, 0, 0}));  // src (2, 1), transparent, copied
  EXPECT_EQ(dst.At(2, 0), (Color{9, 9, 9, 255}));
  EXPECT_EQ(dst.At(0, 2), (Color{9, 9, 9, 255}));
  // Over leaves the destination where the source is transparent.
  Image back(3, 2);
  Fill(back, back.Bounds(), {9, 9, 9, 255});
  Composite(back, 0, 0, src, Op::kOver);
  EXPECT_EQ(back.At(2, 1), (Color{9, 9, 9, 255}));
  EXPECT_EQ(back.At(0, 0), (Color{1, 2, 3, 255}));
}

TEST(Image, ScaleAtTheSameSizeKeepsEveryPixel) {
  Image src(9, 7);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      const uint8_t a = static_cast<uint8_t>(40 * ((x + y) % 7));
      src.Set(x, y, {static_cast<uint8_t>(a / 2), static_cast<uint8_t>(a / 3), a, a});
    }
  }
  Image dst(9, 7);
  Scale(dst, dst.Bounds(), src, src.Bounds());
  EXPECT_EQ(dst, src);
  // A part of the source into a part of the destination, leaving the rest alone.
  Image part(5, 5);
  Fill(part, part.Bounds(), {7, 7, 7, 255});
  Scale(part, {1, 1, 4, 4}, src, {2, 2, 5, 5});
  EXPECT_EQ(part.At(1, 1), src.At(2, 2));
  EXPECT_EQ(part.At(3, 3), src.At(4, 4));
  EXPECT_EQ(part.At(0, 0), (Color{7, 7, 7, 255}));
  EXPECT_EQ(part.At(4, 4), (Color{7, 7, 7, 255}));
}

TEST(Image, ScaleKeepsFlatColourAndPremultipliedPixels) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (const Case c : {Case{64, 48, 17, 11}, Case{10, 10, 37, 23}, Case{1448, 1086, 96, 72}}) {
    Image flat(c.sw, c.sh);
    Fill(flat, flat.Bounds(), {200, 100, 50, 255});
    Image out(c.dw, c.dh);
    Scale(out, out.Bounds(), flat, flat.Bounds());
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) ASSERT_EQ(out.At(x, y), (Color{200, 100, 50, 255}));
    }
    // A hard edge between opaque white and transparent overshoots; it must stay premultiplied.
    Image edge(c.sw, c.sh);
    Fill(edge, {0, 0, c.sw / 2, c.sh}, {255, 255, 255, 255});
    Scale(out, out.Bounds(), edge, edge.Bounds());
    EXPECT_TRUE(Premultiplied(out));
  }
}

TEST(Image, ScaleAveragesEverySourcePixelWhenShrinking) {
  // A one-pixel checkerboard shrunk by 4 must come out as even grey, which a kernel that is not
  // widened would miss (it would sample a few pixels and show stripes).
  Image checker(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      if ((x + y) % 2) checker.Set(x, y, {255, 255, 255, 255});
    }
  }
  Image out(16, 16);
  Scale(out, out.Bounds(), checker, checker.Bounds());
  for (int y = 2; y < 14; ++y) {
    for (int x = 2; x < 14; ++x) {
      EXPECT_NEAR(out.At(x, y).A, 128, 3) << x << "," << y;
    }
  }
}

// Catmull-Rom resampling written out directly: every pixel of `from` weighted by the kernel
// (widened by the ratio when shrinking) at its distance from the destination pixel's centre
// mapped into `from`, the weights normalised. Pixels outside `from` take no part.
Image ReferenceScale(const Image& src, Rect from, int dw, int dh) {
  auto kernel = [](double x) {
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0.0;
  };
  const double rx = static_cast<double>(from.Width()) / dw;
  const double ry = static_cast<double>(from.Height()) / dh;
  Image out(dw, dh);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      const double cx = (x + 0.5) * rx - 0.5, cy = (y + 0.5) * ry - 0.5;
      double acc[4] = {0, 0, 0, 0}, total = 0;
      for (int j = 0; j < from.Height(); ++j) {
        for (int i = 0; i < from.Width(); ++i) {
          const double w =
              kernel((i - cx) / std::max(1.0, rx)) * kernel((j - cy) / std::max(1.0, ry));
          if (w == 0) continue;
          const Color p = src.At(from.X0 + i, from.Y0 + j);
          acc[0] += w * p.R, acc[1] += w * p.G, acc[2] += w * p.B, acc[3] += w * p.A;
          total += w;
        }
      }
      uint8_t v[4];
      for (int c = 0; c < 4; ++c)
        v[c] = static_cast<uint8_t>(std::clamp(acc[c] / total, 0.0, 255.0) + 0.5);
      out.Set(x, y, {std::min(v[0], v[3]), std::min(v[1], v[3]), std::min(v[2], v[3]), v[3]});
    }
  }
  return out;
}

// Opaque noise: no two neighbours alike, so any tap read from the wrong place shows.
Image Noise(int w, int h, unsigned seed) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      img.Set(x, y,
              {static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
               static_cast<uint8_t>(seed >> 8), 255});
    }
  }
  return img;
}

// The border pixels of a scaled image are where edge handling shows: taps beyond the source
// are dropped, never filled with a repeated or mirrored edge, and a part of a larger image never
// reads its surroundings.
TEST(Image, ScaleDropsTapsOutsideTheSourceAndRenormalises) {
  auto flag = LoadImage("flag-en");
  ASSERT_TRUE(flag) << flag.error().Text();
  const Image noise = Noise(60, 50, 7);
  struct Case {
    const char* name;
    const Image& src;
    Rect from;
    int dw, dh;
  };
  const Case cases[] = {
      {"the UK flag into its button", *flag, flag->Bounds(), 28, 16},
      {"noise enlarged", noise, {0, 0, 9, 7}, 31, 26},
      {"noise shrunk", noise, noise.Bounds(), 17, 23},
      {"a part of the noise, shrunk", noise, {11, 9, 47, 41}, 20, 19},
      {"a part of the noise, enlarged", noise, {20, 20, 26, 25}, 19, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image want = ReferenceScale(c.src, c.from, c.dw, c.dh);
    Image got(c.dw, c.dh);
    Scale(got, got.Bounds(), c.src, c.from);
    int worst = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        const Color p = got.At(x, y), q = want.At(x, y);
        for (int d : {p.R - q.R, p.G - q.G, p.B - q.B, p.A - q.A})
          worst = std::max(worst, std::abs(d));
      }
    }
    EXPECT_LE(worst, 1) << "largest difference from the reference, in levels";
  }
}

TEST(Image, PolygonCoverageIsExactOnPixelEdgesAndHalfOnPixelCentres) {
  Image img(6, 6);
  const std::array<PointF, 4> square{{{1, 1}, {4, 1}, {4, 4}, {1, 4}}};
  FillPolygon(img, square, {0, 0, 255, 255});
  EXPECT_EQ(img.At(1, 1), (Color{0, 0, 255, 255}));
  EXPECT_EQ(img.At(3, 3), (Color{0, 0, 255, 255}));
  EXPECT_EQ(img.At(0, 0), (Color{0, 0, 0, 0}));
  EXPECT_EQ(img.At(4, 2), (Color{0, 0, 0, 0}));

  Image half(4, 4);
  const std::array<PointF, 4> strip{{{0, 0}, {1.5, 0}, {1.5, 4}, {0, 4}}};
  FillPolygon(half, strip, {255, 255, 255, 255});
  EXPECT_EQ(half.At(0, 2).A, 255);
  EXPECT_NEAR(half.At(1, 2).A, 128, 8);
  EXPECT_EQ(half.At(2, 2).A, 0);
}

TEST(Image, PolygonFillsConcaveShapesAndBlendsOver) {
  // An L: the notch at the top right stays empty; the fill blends over what is there.
  Image img(8, 8);
  Fill(img, img.Bounds(), {0, 0, 0, 255});
  const std::array<PointF, 6> ell{{{0, 0}, {3, 0}, {3, 5}, {8, 5}, {8, 8}, {0, 8}}};
  FillPolygon(img, ell, {255, 0, 0, 128});
  EXPECT_EQ(img.At(1, 1), (Color{128, 0, 0, 255}));
  EXPECT_EQ(img.At(6, 6), (Color{128, 0, 0, 255}));
  EXPECT_EQ(img.At(6, 2), (Color{0, 0, 0, 255}));
  EXPECT_EQ(img.At(4, 4), (Color{0, 0, 0, 255}));
}

}  // namespace
}  // namespace screen
