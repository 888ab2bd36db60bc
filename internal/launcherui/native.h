#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/base/error.h"

struct SDL_Window;

namespace launcherui {

// What the bridge does through the window system underneath the windowing library. Main thread
// only.

// Loads the window system's libraries the calls below use, once for the process; fails with the
// library or call that is missing. Call it, and LoadSdl, before any of them.
base::Status LoadWindowSystem();

// Picks the window system the shape below works with, unless the environment names another.
// Call before the video subsystem starts.
void PreferNativeVideo();

// When a compositing manager runs on the display (an owner of the _NET_WM_CM_S<screen>
// selection), the id of a 32-bit TrueColor visual whose spare byte is alpha: a window made with
// it shows its premultiplied pixels blended over the desktop. Nothing otherwise, and nothing on
// systems without X11.
std::optional<unsigned long> AlphaVisual();

// Limits where `window` is drawn to the set bits of `bounding` and where it takes pointer input
// to those of `input` (AlphaMasks of the window's size), so the desktop shows and is clickable
// elsewhere. All-clear masks hide the window entirely. Call it again after anything that may
// re-create the native window (a renderer, the first window surface).
base::Status ShapeWindow(SDL_Window* window, const std::vector<std::uint8_t>& bounding,
                         const std::vector<std::uint8_t>& input, int width, int height);

// The pointer's position relative to the window's top left corner, also when it lies outside;
// false when the window system cannot tell.
bool PointerPosition(SDL_Window* window, int* x, int* y);

}  // namespace launcherui
