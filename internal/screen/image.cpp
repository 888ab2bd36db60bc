#include "internal/screen/image.h"

#include <pixman.h>
#include <png.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>

namespace screen {
namespace {

// Bytes R, G, B, A in memory, whatever the byte order of a 32-bit word.
constexpr pixman_format_code_t kFormat =
    std::endian::native == std::endian::little ? PIXMAN_a8b8g8r8 : PIXMAN_r8g8b8a8;

struct PixmanUnref {
  void operator()(pixman_image_t* img) const { pixman_image_unref(img); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanUnref>;

// Pixman never writes through a source image, so wrapping a const image is safe.
PixmanImage Wrap(const Image& img) {
  return PixmanImage(pixman_image_create_bits(
      kFormat, img.Width(), img.Height(),
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(img.Data())), img.Stride()));
}

pixman_color_t PixmanColor(Color c) {
  const Color p = Premultiply(c);
  return {static_cast<uint16_t>(p.R * 257), static_cast<uint16_t>(p.G * 257),
          static_cast<uint16_t>(p.B * 257), static_cast<uint16_t>(p.A * 257)};
}

pixman_op_t PixmanOp(Op op) { return op == Op::kCopy ? PIXMAN_OP_SRC : PIXMAN_OP_OVER; }

Rect Intersect(Rect a, Rect b) {
  Rect r{std::max(a.X0, b.X0), std::max(a.Y0, b.Y0), std::min(a.X1, b.X1), std::min(a.Y1, b.Y1)};
  if (r.X1 < r.X0) r.X1 = r.X0;
  if (r.Y1 < r.Y0) r.Y1 = r.Y0;
  return r;
}

uint8_t MulDiv255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Catmull-Rom: the cubic of Mitchell and Netravali with B = 0 and C = 1/2, zero from 2 on.
double CatmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// Coordinates inside an image are never negative, so they index its bytes as they are.
size_t PixelOffset(int width, int x, int y) {
  return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
}

size_t RowOffset(const Image& img, int y) {
  return static_cast<size_t>(y) * static_cast<size_t>(img.Stride());
}

// The source pixels that one destination pixel reads along one axis, with their weights, which
// sum to one.
struct AxisTaps {
  int first = 0;  // source index of weights[0]
  std::vector<double> weights;
  bool clipped = false;  // some taps fell outside the source and were dropped
};

// Destination pixel i of m, over n source pixels: centres map onto centres, the kernel widens by
// the ratio when shrinking, taps outside 0..n-1 are dropped and the rest renormalised.
AxisTaps TapsOf(int i, int n, int m) {
  const double ratio = static_cast<double>(n) / m;
  const double widen = std::max(1.0, ratio);
  const double centre = (i + 0.5) * ratio - 0.5;
  const double support = 2 * widen;
  int lo = static_cast<int>(std::floor(centre - support)) + 1;
  int hi = static_cast<int>(std::ceil(centre + support)) - 1;
  AxisTaps t;
  t.clipped = lo < 0 || hi > n - 1;
  lo = std::max(lo, 0);
  hi = std::min(hi, n - 1);
  t.first = lo;
  double sum = 0;
  for (int k = lo; k <= hi; ++k) {
    t.weights.push_back(CatmullRom((k - centre) / widen));
    sum += t.weights.back();
  }
  for (double& w : t.weights) w /= sum;
  return t;
}

// One destination pixel from its taps on both axes, rounded as the library rounds.
void ResampleAt(uint8_t* out, const uint8_t* in, int stride, const AxisTaps& x, const AxisTaps& y) {
  double acc[4] = {0, 0, 0, 0};
  for (size_t v = 0; v < y.weights.size(); ++v) {
    const uint8_t* row =
        in + (static_cast<size_t>(y.first) + v) * static_cast<size_t>(stride) + x.first * 4;
    for (size_t u = 0; u < x.weights.size(); ++u) {
      const double w = y.weights[v] * x.weights[u];
      for (size_t c = 0; c < 4; ++c) acc[c] += w * row[u * 4 + c];
    }
  }
  for (int c = 0; c < 4; ++c) {
    out[c] = static_cast<uint8_t>(std::clamp(acc[c], 0.0, 255.0) + 0.5);
  }
}

}  // namespace

Image::Image(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pix_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0) {}

Color Image::At(int x, int y) const {
  assert(x >= 0 && x < width_ && y >= 0 && y < height_);
  const uint8_t* p = &pix_[PixelOffset(width_, x, y)];
  return {p[0], p[1], p[2], p[3]};
}

void Image::Set(int x, int y, Color c) {
  assert(x >= 0 && x < width_ && y >= 0 && y < height_);
  uint8_t* p = &pix_[PixelOffset(width_, x, y)];
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = c.A;
}

Color Premultiply(Color c) {
  return {MulDiv255(c.R, c.A), MulDiv255(c.G, c.A), MulDiv255(c.B, c.A), c.A};
}

void Fill(Image& dst, Rect r, Color c, Op op) {
  r = Intersect(r, dst.Bounds());
  if (r.Width() == 0 || r.Height() == 0) return;
  PixmanImage d = Wrap(dst);
  const pixman_color_t color = PixmanColor(c);
  const pixman_box32_t box{r.X0, r.Y0, r.X1, r.Y1};
  pixman_image_fill_boxes(PixmanOp(op), d.get(), &color, 1, &box);
}

void Composite(Image& dst, int x, int y, const Image& src, Rect from, Op op) {
  // Clip by hand: pixman would read outside the source as transparent, and a copy would then
  // clear destination pixels that have no source.
  const Rect in = Intersect(from, src.Bounds());
  Rect to = in.Moved(x - from.X0, y - from.Y0);
  to = Intersect(to, dst.Bounds());
  if (to.Width() == 0 || to.Height() == 0) return;
  const int sx = to.X0 - (x - from.X0), sy = to.Y0 - (y - from.Y0);
  PixmanImage s = Wrap(src), d = Wrap(dst);
  pixman_image_composite32(PixmanOp(op), s.get(), nullptr, d.get(), sx, sy, 0, 0, to.X0, to.Y0,
                           to.Width(), to.Height());
}

void Scale(Image& dst, Rect to, const Image& src, Rect from) {
  // The whole of `to` must lie in dst and `from` in src; the layout never asks otherwise.
  if (to.Width() <= 0 || to.Height() <= 0 || from.Width() <= 0 || from.Height() <= 0) return;
  if (Intersect(to, dst.Bounds()) != to || Intersect(from, src.Bounds()) != from) return;
  uint8_t* out = dst.Data() + RowOffset(dst, to.Y0) + to.X0 * 4;
  const uint8_t* in = src.Data() + RowOffset(src, from.Y0) + from.X0 * 4;
  // `from` is handed over as a whole image, so nothing outside it is ever read. The library's
  // edge modes all put something in place of the taps beyond the edge; the pixels whose taps
  // reach there are computed again below with those taps dropped.
  stbir_resize_uint8_generic(in, from.Width(), from.Height(), src.Stride(), out, to.Width(),
                             to.Height(), dst.Stride(), 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED,
                             STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
                             nullptr);
  std::vector<AxisTaps> columns, rows;
  for (int i = 0; i < to.Width(); ++i) columns.push_back(TapsOf(i, from.Width(), to.Width()));
  for (int j = 0; j < to.Height(); ++j) rows.push_back(TapsOf(j, from.Height(), to.Height()));
  for (int j = 0; j < to.Height(); ++j) {
    const AxisTaps& row = rows[static_cast<size_t>(j)];
    for (int i = 0; i < to.Width(); ++i) {
      const AxisTaps& column = columns[static_cast<size_t>(i)];
      if (!column.clipped && !row.clipped) continue;
      ResampleAt(out + RowOffset(dst, j) + i * 4, in, src.Stride(), column, row);
    }
  }
  // The cubic overshoots at sharp edges; a colour above its alpha is not a premultiplied pixel.
  for (int y = to.Y0; y < to.Y1; ++y) {
    uint8_t* p = dst.Data() + RowOffset(dst, y) + to.X0 * 4;
    for (int x = 0; x < to.Width(); ++x, p += 4) {
      p[0] = std::min(p[0], p[3]);
      p[1] = std::min(p[1], p[3]);
      p[2] = std::min(p[2], p[3]);
    }
  }
}

void FillPolygon(Image& dst, std::span<const PointF> points, Color c) {
  const size_t n = points.size();
  if (n < 3) return;
  struct Edge {
    PointF a, b;  // a above b
    int dir;
  };
  std::vector<Edge> edges;
  std::vector<double> ys;
  for (size_t i = 0; i < n; ++i) {
    PointF p = points[i], q = points[(i + 1) % n];
    ys.push_back(p.Y);
    if (p.Y == q.Y) continue;
    edges.push_back(p.Y < q.Y ? Edge{p, q, 1} : Edge{q, p, -1});
  }
  auto xAt = [](const Edge& e, double y) {
    return e.a.X + (e.b.X - e.a.X) * (y - e.a.Y) / (e.b.Y - e.a.Y);
  };
  // Crossing edges change order between bands, so their crossings start new bands too.
  for (size_t i = 0; i < edges.size(); ++i) {
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const Edge &e = edges[i], &f = edges[j];
      const double lo = std::max(e.a.Y, f.a.Y), hi = std::min(e.b.Y, f.b.Y);
      if (lo >= hi) continue;
      const double d0 = xAt(e, lo) - xAt(f, lo), d1 = xAt(e, hi) - xAt(f, hi);
      if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) ys.push_back(lo + (hi - lo) * d0 / (d0 - d1));
    }
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  auto fixed = [](double v) { return pixman_double_to_fixed(v); };
  auto line = [&](const Edge& e) {
    return pixman_line_fixed_t{{fixed(e.a.X), fixed(e.a.Y)}, {fixed(e.b.X), fixed(e.b.Y)}};
  };
  std::vector<pixman_trapezoid_t> traps;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const double top = ys[k], bottom = ys[k + 1], mid = (top + bottom) / 2;
    std::vector<std::pair<double, const Edge*>> across;
    for (const Edge& e : edges) {
      if (e.a.Y <= top && e.b.Y >= bottom) across.emplace_back(xAt(e, mid), &e);
    }
    std::sort(across.begin(), across.end(),
              [](const auto& l, const auto& r) { return l.first < r.first; });
    int winding = 0;
    const Edge* left = nullptr;
    for (const auto& [x, e] : across) {
      const int before = winding;
      winding += e->dir;
      if (before == 0 && winding != 0) left = e;
      if (before != 0 && winding == 0) {
        traps.push_back({fixed(top), fixed(bottom), line(*left), line(*e)});
      }
    }
  }
  if (traps.empty()) return;
  PixmanImage d = Wrap(dst);
  const pixman_color_t color = PixmanColor(c);
  PixmanImage solid(pixman_image_create_solid_fill(&color));
  // The trapezoids are summed into one coverage mask first, so their shared edges leave no seam.
  pixman_composite_trapezoids(PIXMAN_OP_OVER, solid.get(), d.get(), PIXMAN_a8, 0, 0, 0, 0,
                              static_cast<int>(traps.size()), traps.data());
}

base::Result<Image> DecodePNG(std::span<const uint8_t> file) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
    return base::Fail(std::string("png: ") + png.message);
  }
  // Larger pictures than this are a corrupt header, not art.
  constexpr png_uint_32 kMaxSide = 16384;
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return base::Fail("png: unsupported image size");
  }
  png.format = PNG_FORMAT_RGBA;
  Image img(static_cast<int>(png.width), static_cast<int>(png.height));
  if (!png_image_finish_read(&png, nullptr, img.Data(), img.Stride(), nullptr)) {
    std::string message = std::string("png: ") + png.message;
    png_image_free(&png);
    return base::Fail(std::move(message));
  }
  uint8_t* p = img.Data();
  for (size_t i = 0, end = img.Bytes().size(); i < end; i += 4) {
    const uint8_t a = p[i + 3];
    if (a == 255) continue;
    p[i] = MulDiv255(p[i], a);
    p[i + 1] = MulDiv255(p[i + 1], a);
    p[i + 2] = MulDiv255(p[i + 2], a);
  }
  return img;
}

}  // namespace screen
