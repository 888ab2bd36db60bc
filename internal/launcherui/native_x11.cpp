// The X11 side of the window. The windowing library's own shaped windows lose their shape once a
// surface exists, and it has no per-pixel alpha on X11, so the bridge sets the bounding and input
// shapes itself from a one-bit mask of the frame's alpha.
#if defined(__linux__)

// Our own header first: X11 defines macros (Status, None, Bool) that would break it.
// clang-format off
#include "internal/launcherui/native.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// clang-format on

namespace launcherui {
namespace {

// Asked afresh each time: the X window id changes when the library re-creates the window.
bool x11Handles(SDL_Window* window, ::Display** display, ::Window* xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return true;
}

}  // namespace

void PreferNativeVideo() { SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT); }

base::Result<void> ShapeWindow(SDL_Window* window, const std::vector<std::uint8_t>& mask, int width,
                               int height) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11Handles(window, &display, &xwindow)) return base::Fail("window shaping needs X11");
  int eventBase = 0, errorBase = 0;
  if (!XShapeQueryExtension(display, &eventBase, &errorBase)) {
    return base::Fail("the X server has no shape extension");
  }
  Pixmap bitmap =
      XCreateBitmapFromData(display, xwindow, reinterpret_cast<const char*>(mask.data()),
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (bitmap == 0) return base::Fail("cannot make the window's shape bitmap");
  XShapeCombineMask(display, xwindow, ShapeBounding, 0, 0, bitmap, ShapeSet);
  XShapeCombineMask(display, xwindow, ShapeInput, 0, 0, bitmap, ShapeSet);
  XFreePixmap(display, bitmap);
  XFlush(display);
  return {};
}

bool PointerPosition(SDL_Window* window, int* x, int* y) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11Handles(window, &display, &xwindow)) return false;
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0;
  unsigned mask = 0;
  // Coordinates come relative to our window even when the pointer is elsewhere on its screen.
  return XQueryPointer(display, xwindow, &root, &child, &rootX, &rootY, x, y, &mask) != 0;
}

}  // namespace launcherui

#endif  // __linux__
