// Systems without X11 keep a rectangular window: the art shows over black where it is
// transparent. The bridge logs that once and goes on.
#if !defined(__linux__)

#include <SDL2/SDL.h>

#include "internal/launcherui/native.h"

namespace launcherui {

void PreferNativeVideo() {}

base::Status ShapeWindow(SDL_Window*, const std::vector<std::uint8_t>&, int, int) {
  return base::Fail("window shaping is not available on this system");
}

bool PointerPosition(SDL_Window* window, int* x, int* y) {
  int gx = 0, gy = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(window, &wx, &wy);
  *x = gx - wx;
  *y = gy - wy;
  return true;
}

}  // namespace launcherui

#endif
