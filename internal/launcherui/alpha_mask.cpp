#include "internal/launcherui/alpha_mask.h"

#include <algorithm>

namespace launcherui {

std::vector<std::uint8_t> AlphaMask(const std::uint8_t* rgba, int width, int height,
                                    std::uint8_t minAlpha) {
  minAlpha = std::max<std::uint8_t>(minAlpha, 1);
  const int stride = MaskStride(width);
  std::vector<std::uint8_t> mask(
      static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* out =
        mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < width; ++x) {
      if (row[x * 4 + 3] >= minAlpha) out[x >> 3] |= static_cast<std::uint8_t>(1u << (x & 7));
    }
  }
  return mask;
}

void Unpremultiply(const std::uint8_t* rgba, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count * 4; i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 255 || a == 0) {
      // Opaque pixels are already straight; premultiplied transparent ones are all zero.
      std::copy_n(rgba + i, 4, out + i);
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      // Rounded to nearest; a colour above its alpha (not premultiplied) is held to full.
      out[i + c] = static_cast<std::uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
    }
    out[i + 3] = static_cast<std::uint8_t>(a);
  }
}

}  // namespace launcherui
