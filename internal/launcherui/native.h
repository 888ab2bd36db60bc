#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/error.h"

struct SDL_Window;

namespace launcherui {

// What the bridge does through the window system underneath the windowing library. Main thread
// only.

// Picks the window system the shape below works with, unless the environment names another.
// Call before the video subsystem starts.
void PreferNativeVideo();

// Limits where `window` is drawn and where it takes pointer input to the set bits of `mask`
// (an AlphaMask of the window's size), so the desktop shows and is clickable elsewhere. An
// all-clear mask hides the window entirely. Call it again after anything that may re-create the
// native window (a renderer, the first window surface).
base::Status ShapeWindow(SDL_Window* window, const std::vector<std::uint8_t>& mask, int width,
                         int height);

// The pointer's position relative to the window's top left corner, also when it lies outside;
// false when the window system cannot tell.
bool PointerPosition(SDL_Window* window, int* x, int* y);

}  // namespace launcherui
