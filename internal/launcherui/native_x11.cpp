// The X11 side of the window. The windowing library's own shaped windows lose their shape once a
// surface exists, so the bridge sets the bounding and input shapes itself; and it finds the
// visual with alpha that lets a compositing manager blend the window over the desktop.
#if defined(LAUNCHER_X11)

// Our own header first: X11 defines macros (Status, None, Bool) that would break it.
// clang-format off
#include "internal/launcherui/native.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <string>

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

bool compositorRuns(::Display* display, int screen) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, selection) != 0;
}

// Red, green and blue in the low three bytes leave the high byte to alpha: the layout that
// compositing managers and the windowing library both read as premultiplied ARGB.
std::optional<unsigned long> argbVisual(::Display* display, int screen) {
  XVisualInfo want{};
  want.screen = screen;
  want.depth = 32;
  want.c_class = TrueColor;
  int count = 0;
  XVisualInfo* found =
      XGetVisualInfo(display, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &count);
  std::optional<unsigned long> id;
  for (int i = 0; i < count && !id; ++i) {
    if (found[i].red_mask == 0xff0000 && found[i].green_mask == 0xff00 &&
        found[i].blue_mask == 0xff) {
      id = found[i].visualid;
    }
  }
  if (found != nullptr) XFree(found);
  return id;
}

}  // namespace

void PreferNativeVideo() { SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT); }

std::optional<unsigned long> AlphaVisual() {
  // A connection of our own: the library opens its display only with the first window, and the
  // visual has to be chosen before that. Both follow DISPLAY.
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const int screen = DefaultScreen(display);
  std::optional<unsigned long> id;
  if (compositorRuns(display, screen)) id = argbVisual(display, screen);
  XCloseDisplay(display);
  return id;
}

base::Result<void> ShapeWindow(SDL_Window* window, const std::vector<std::uint8_t>& bounding,
                               const std::vector<std::uint8_t>& input, int width, int height) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11Handles(window, &display, &xwindow)) return base::Fail("window shaping needs X11");
  int eventBase = 0, errorBase = 0;
  if (!XShapeQueryExtension(display, &eventBase, &errorBase)) {
    return base::Fail("the X server has no shape extension");
  }
  auto apply = [&](int kind, const std::vector<std::uint8_t>& mask) {
    Pixmap bitmap =
        XCreateBitmapFromData(display, xwindow, reinterpret_cast<const char*>(mask.data()),
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (bitmap == 0) return false;
    XShapeCombineMask(display, xwindow, kind, 0, 0, bitmap, ShapeSet);
    XFreePixmap(display, bitmap);
    return true;
  };
  if (!apply(ShapeBounding, bounding) || !apply(ShapeInput, input)) {
    return base::Fail("cannot make the window's shape bitmap");
  }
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

#endif  // LAUNCHER_X11
