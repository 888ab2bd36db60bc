#include "internal/screen/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <atomic>
#include <bit>
#include <unordered_map>
#include <vector>

#include "internal/screen/utf8.h"

namespace screen {
namespace {

// A rasterised glyph: its coverage as a pixman a8 mask and its placement from the pen.
struct Glyph {
  FT_UInt index = 0;
  int advance = 0;  // whole pixels
  int left = 0;     // from the pen to the bitmap's left edge
  int top = 0;      // from the baseline up to the bitmap's top row
  int width = 0, rows = 0;
  std::vector<uint32_t> bits;  // a8 rows padded to 4 bytes, as pixman wants them
  pixman_image_t* mask = nullptr;
};

std::atomic<int> openFaces{0};

// Rounds 26.6 fixed point to whole pixels, halves up (also for negative kerning).
int RoundPixels(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }

}  // namespace

struct Face::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::unordered_map<char32_t, Glyph> cache;

  Impl() { openFaces.fetch_add(1); }
  ~Impl() {
    openFaces.fetch_sub(1);
    for (auto& [c, g] : cache) {
      if (g.mask) pixman_image_unref(g.mask);
    }
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  const Glyph& Get(char32_t c) {
    auto it = cache.find(c);
    if (it != cache.end()) return it->second;
    Glyph g;
    g.index = FT_Get_Char_Index(face, c);
    // Full hinting with the font's own instructions, grey-scale anti-aliasing. A glyph that
    // fails to load keeps no bitmap and no advance: it draws nothing.
    if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      g.advance = RoundPixels(slot->advance.x);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(bm.width);
      g.rows = static_cast<int>(bm.rows);
      if (g.width > 0 && g.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const int stride = (g.width + 3) & ~3;
        g.bits.assign(static_cast<size_t>(stride / 4) * static_cast<size_t>(g.rows), 0);
        auto* dst = reinterpret_cast<uint8_t*>(g.bits.data());
        for (int y = 0; y < g.rows; ++y) {
          const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
          std::copy(row, row + g.width, dst + static_cast<size_t>(y) * static_cast<size_t>(stride));
        }
        g.mask = pixman_image_create_bits(PIXMAN_a8, g.width, g.rows, g.bits.data(), stride);
      }
    }
    // The mask points into bits, whose buffer moves with the Glyph but never reallocates.
    return cache.emplace(c, std::move(g)).first->second;
  }

  int Kerning(FT_UInt left, FT_UInt right) {
    if (!left || !right || !FT_HAS_KERNING(face)) return 0;
    FT_Vector delta{};
    if (FT_Get_Kerning(face, left, right, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return RoundPixels(delta.x);
  }
};

Face::Face() = default;
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

base::Result<Face> Face::Open(std::span<const uint8_t> font, int pixelsPerEm) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->lib) != 0) return base::Fail("font: cannot start the renderer");
  if (FT_New_Memory_Face(impl->lib, font.data(), static_cast<FT_Long>(font.size()), 0,
                         &impl->face) != 0) {
    impl->face = nullptr;
    return base::Fail("font: cannot parse the face");
  }
  // 72 dots per inch make points equal pixels: pixelsPerEm x 64 in 26.6 fixed point.
  if (FT_Set_Char_Size(impl->face, 0, pixelsPerEm * 64, 72, 72) != 0) {
    return base::Fail("font: cannot set the size");
  }
  Face f;
  f.impl_ = std::move(impl);
  return f;
}

void Face::Draw(Image& dst, int x, int y, std::string_view text, Color c) {
  if (!impl_ || text.empty()) return;
  const Color p = Premultiply(c);
  const pixman_color_t color{static_cast<uint16_t>(p.R * 257), static_cast<uint16_t>(p.G * 257),
                             static_cast<uint16_t>(p.B * 257), static_cast<uint16_t>(p.A * 257)};
  pixman_image_t* solid = pixman_image_create_solid_fill(&color);
  constexpr pixman_format_code_t kFormat =
      std::endian::native == std::endian::little ? PIXMAN_a8b8g8r8 : PIXMAN_r8g8b8a8;
  pixman_image_t* canvas = pixman_image_create_bits(
      kFormat, dst.Width(), dst.Height(), reinterpret_cast<uint32_t*>(dst.Data()), dst.Stride());
  int pen = x;
  FT_UInt prev = 0;
  for (char32_t ch : DecodeUTF8(text)) {
    const Glyph& g = impl_->Get(ch);
    pen += impl_->Kerning(prev, g.index);
    if (g.mask) {
      // pixman clips the glyph to the canvas.
      pixman_image_composite32(PIXMAN_OP_OVER, solid, g.mask, canvas, 0, 0, 0, 0, pen + g.left,
                               y - g.top, g.width, g.rows);
    }
    pen += g.advance;
    prev = g.index;
  }
  pixman_image_unref(canvas);
  pixman_image_unref(solid);
}

int Face::Advance(std::string_view text) {
  if (!impl_) return 0;
  int pen = 0;
  FT_UInt prev = 0;
  for (char32_t ch : DecodeUTF8(text)) {
    const Glyph& g = impl_->Get(ch);
    pen += impl_->Kerning(prev, g.index) + g.advance;
    prev = g.index;
  }
  return pen;
}

void Face::Close() { impl_.reset(); }

int Face::OpenCount() { return openFaces.load(); }

}  // namespace screen
