// The X11 side of the window. The windowing library's own shaped windows lose their shape once a
// surface exists, so the bridge sets the bounding and input shapes itself; and it finds the
// visual with alpha that lets a compositing manager blend the window over the desktop.
#if defined(LAUNCHER_X11)

// Our own header first: X11 defines macros (Status, None, Bool) that would break it.
// clang-format off
#include "internal/launcherui/native.h"

#include "internal/launcherui/sdl_library.h"
#include <SDL2/SDL_syswm.h>
#include "internal/launcherui/x11_library.h"
// clang-format on

#include <string>

namespace launcherui {
namespace {

// Asked afresh each time: the X window id changes when the library re-creates the window.
bool X11Handles(SDL_Window* window, ::Display** display, ::Window* xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!Sdl().GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return true;
}

bool CompositorRuns(::Display* display, int screen) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  const Atom selection = X11().InternAtom(display, name.c_str(), False);
  return X11().GetSelectionOwner(display, selection) != 0;
}

// Red, green and blue in the low three bytes leave the high byte to alpha: the layout that
// compositing managers and the windowing library both read as premultiplied ARGB.
std::optional<unsigned long> ArgbVisual(::Display* display, int screen) {
  XVisualInfo want{};
  want.screen = screen;
  want.depth = 32;
  want.c_class = TrueColor;
  int count = 0;
  XVisualInfo* found = X11().GetVisualInfo(
      display, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &count);
  std::optional<unsigned long> id;
  for (int i = 0; i < count && !id; ++i) {
    if (found[i].red_mask == 0xff0000 && found[i].green_mask == 0xff00 &&
        found[i].blue_mask == 0xff) {
      id = found[i].visualid;
    }
  }
  if (found != nullptr) X11().Free(found);
  return id;
}

}  // namespace

base::Result<void> LoadWindowSystem() { return LoadX11(); }

void PreferNativeVideo() {
  Sdl().SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
}

std::optional<unsigned long> AlphaVisual() {
  // A connection of our own: the library opens its display only with the first window, and the
  // visual has to be chosen before that. Both follow DISPLAY.
  ::Display* display = X11().OpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const int screen = DefaultScreen(display);
  std::optional<unsigned long> id;
  if (CompositorRuns(display, screen)) id = ArgbVisual(display, screen);
  X11().CloseDisplay(display);
  return id;
}

base::Result<void> ShapeWindow(SDL_Window* window, const std::vector<std::uint8_t>& bounding,
                               const std::vector<std::uint8_t>& input, int width, int height) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Handles(window, &display, &xwindow)) return base::Fail("window shaping needs X11");
  int eventBase = 0, errorBase = 0;
  if (!X11().ShapeQueryExtension(display, &eventBase, &errorBase)) {
    return base::Fail("the X server has no shape extension");
  }
  auto apply = [&](int kind, const std::vector<std::uint8_t>& mask) {
    Pixmap bitmap =
        X11().CreateBitmapFromData(display, xwindow, reinterpret_cast<const char*>(mask.data()),
                                   static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (bitmap == 0) return false;
    X11().ShapeCombineMask(display, xwindow, kind, 0, 0, bitmap, ShapeSet);
    X11().FreePixmap(display, bitmap);
    return true;
  };
  if (!apply(ShapeBounding, bounding) || !apply(ShapeInput, input)) {
    return base::Fail("cannot make the window's shape bitmap");
  }
  X11().Flush(display);
  return {};
}

bool PointerPosition(SDL_Window* window, int* x, int* y) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Handles(window, &display, &xwindow)) return false;
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0;
  unsigned mask = 0;
  // Coordinates come relative to our window even when the pointer is elsewhere on its screen.
  return X11().QueryPointer(display, xwindow, &root, &child, &rootX, &rootY, x, y, &mask) != 0;
}

}  // namespace launcherui

#endif  // LAUNCHER_X11
