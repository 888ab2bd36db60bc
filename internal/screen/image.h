#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/base/error.h"

namespace screen {

// A colour as (red, green, blue, alpha), 8 bits each, not premultiplied.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

// The pixels (x, y) with X0 <= x < X1 and Y0 <= y < Y1.
struct Rect {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  constexpr int Width() const { return X1 - X0; }
  constexpr int Height() const { return Y1 - Y0; }
  constexpr bool Contains(int x, int y) const { return X0 <= x && x < X1 && Y0 <= y && y < Y1; }
  // Narrowed by n on every side (widened when n is negative).
  constexpr Rect Inset(int n) const { return {X0 + n, Y0 + n, X1 - n, Y1 - n}; }
  constexpr Rect Moved(int dx, int dy) const { return {X0 + dx, Y0 + dy, X1 + dx, Y1 + dy}; }
  bool operator==(const Rect&) const = default;
};

struct PointF {
  double X = 0, Y = 0;
};

// An RGBA image with premultiplied alpha: 4 bytes per pixel in the order R, G, B, A, rows top
// to bottom with no gap between them (the stride is always 4 x width). A new image is fully
// transparent. Copyable; copies own their pixels.
class Image {
 public:
  Image() = default;
  Image(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  Rect Bounds() const { return {0, 0, width_, height_}; }
  int Stride() const { return 4 * width_; }
  uint8_t* Data() { return pix_.data(); }
  const uint8_t* Data() const { return pix_.data(); }
  std::span<const uint8_t> Bytes() const { return pix_; }

  // The premultiplied pixel at (x, y), which must lie inside the image.
  Color At(int x, int y) const;
  void Set(int x, int y, Color premultiplied);

  bool operator==(const Image&) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pix_;
};

// The premultiplied form of a straight colour, rounded to nearest.
Color Premultiply(Color c);

enum class Op { kCopy, kOver };

// Fills r (clipped to dst) with one colour, replacing the pixels or blending source-over.
void Fill(Image& dst, Rect r, Color c, Op op = Op::kCopy);

// Composites the part `from` of src onto dst with from's top-left corner landing at (x, y).
// Clipped to both images.
void Composite(Image& dst, int x, int y, const Image& src, Rect from, Op op);
inline void Composite(Image& dst, int x, int y, const Image& src, Op op) {
  Composite(dst, x, y, src, src.Bounds(), op);
}

// Resamples the part `from` of src into the part `to` of dst with a separable Catmull-Rom
// kernel on premultiplied pixels (widened by the ratio when shrinking), replacing the pixels of
// `to`. Pixel centres map onto each other. Only pixels of `from` are read: taps that fall
// outside it are dropped and the remaining weights renormalised to a sum of one.
void Scale(Image& dst, Rect to, const Image& src, Rect from);

// Fills a closed polygon (last point joins the first; non-zero winding) anti-aliased, blended
// source-over in colour c.
void FillPolygon(Image& dst, std::span<const PointF> points, Color c);

// Decodes a PNG file held in memory into a premultiplied image.
base::Result<Image> DecodePNG(std::span<const uint8_t> file);

}  // namespace screen
