#pragma once

#include <cstdint>
#include <vector>

namespace launcherui {

// One bit per pixel, set where the premultiplied RGBA pixel's alpha is above zero. Rows are
// padded to whole bytes and bits run from the least significant one: the layout of an X11
// bitmap, so the mask can shape a window as it is.
std::vector<std::uint8_t> AlphaMask(const std::uint8_t* rgba, int width, int height);

// Bytes per mask row.
inline int MaskStride(int width) { return (width + 7) / 8; }

}  // namespace launcherui
