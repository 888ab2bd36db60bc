#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "internal/base/error.h"
#include "internal/screen/image.h"

namespace screen {

// A TrueType face at a fixed pixel size with full hinting. Advances and kerning are whole
// pixels, so a text run always advances in whole pixels from its start. Each glyph is rasterised
// once and kept, so drawing the same texts again only blends cached coverage.
//
// Not thread-safe: one face is used by one task at a time. Close releases the renderer's
// resources; drawing after Close draws nothing. The destructor closes a face left open.
class Face {
 public:
  // Parses the font file (which must outlive the face) at `pixelsPerEm`.
  static base::Result<Face> Open(std::span<const uint8_t> font, int pixelsPerEm);

  Face();
  Face(Face&&) noexcept;
  Face& operator=(Face&&) noexcept;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();

  // Blends the UTF-8 text source-over onto dst in colour c, with the pen starting at (x, y) on
  // the baseline. Invalid bytes draw as U+FFFD. Clipped only by dst's edges.
  void Draw(Image& dst, int x, int y, std::string_view text, Color c);
  // The pixel advance of the whole text, kerning included.
  int Advance(std::string_view text);

  void Close();
  bool Closed() const { return impl_ == nullptr; }

  // How many faces are open in the process now, to show that retired faces are released.
  static int OpenCount();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace screen
