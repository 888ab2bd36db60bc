#include "internal/launcherui/alpha_mask.h"

namespace launcherui {

std::vector<std::uint8_t> AlphaMask(const std::uint8_t* rgba, int width, int height) {
  const int stride = MaskStride(width);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* out = mask.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (row[x * 4 + 3] != 0) out[x >> 3] |= static_cast<std::uint8_t>(1u << (x & 7));
    }
  }
  return mask;
}

}  // namespace launcherui
