#pragma once

#include <cstdint>
#include <vector>

namespace launcherui {

// The alpha from which a pixel belongs to a window shape that cannot blend: about half coverage,
// so an anti-aliased outline keeps its place instead of growing or shrinking by a pixel.
inline constexpr std::uint8_t kShapeAlpha = 128;

// One bit per pixel, set where the premultiplied RGBA pixel's alpha is at least `minAlpha`
// (1 for every pixel that is not fully transparent). Rows are padded to whole bytes and bits run
// from the least significant one: the layout of an X11 bitmap, so the mask can shape a window
// as it is.
std::vector<std::uint8_t> AlphaMask(const std::uint8_t* rgba, int width, int height,
                                    std::uint8_t minAlpha);

// Bytes per mask row.
inline int MaskStride(int width) { return (width + 7) / 8; }

// Writes the straight (not premultiplied) form of `count` premultiplied RGBA pixels to `out`:
// what a window without alpha must show for a pixel that its shape keeps, at full colour
// instead of darkened toward black. Opaque and fully transparent pixels are copied as they are.
void Unpremultiply(const std::uint8_t* rgba, std::size_t count, std::uint8_t* out);

}  // namespace launcherui
