// Systems without X11 (the macOS target): a rectangular window, the art over black where it is
// transparent. The bridge logs that once and goes on. Not compiled or tested on these machines.
#if !defined(LAUNCHER_X11)

#include "internal/launcherui/native.h"
#include "internal/launcherui/sdl_library.h"

namespace launcherui {

base::Status LoadWindowSystem() { return {}; }

void PreferNativeVideo() {}

std::optional<unsigned long> AlphaVisual() { return std::nullopt; }

base::Status ShapeWindow(SDL_Window*, const std::vector<std::uint8_t>&,
                         const std::vector<std::uint8_t>&, int, int) {
  return base::Fail("window shaping is not available on this system");
}

bool PointerPosition(SDL_Window* window, int* x, int* y) {
  int gx = 0, gy = 0, wx = 0, wy = 0;
  Sdl().GetGlobalMouseState(&gx, &gy);
  Sdl().GetWindowPosition(window, &wx, &wy);
  *x = gx - wx;
  *y = gy - wy;
  return true;
}

}  // namespace launcherui

#endif
