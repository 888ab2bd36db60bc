#if defined(LAUNCHER_X11)

#include <cstdlib>

#include "internal/launcherui/shared_library.h"
// After our own headers: X11 defines macros (Status, None, Bool) that would break them.
#include "internal/launcherui/x11_library.h"

namespace launcherui {
namespace {

base::Result<X11Library> BindAll() {
  auto xlib = SharedLibrary::Open("libX11.so.6");
  if (!xlib) return std::unexpected(xlib.error());
  auto xext = SharedLibrary::Open("libXext.so.6");
  if (!xext) return std::unexpected(xext.error());
  X11Library x11{};
  base::Result<void> bound;
  // Pairs each member with the symbol of the same name, so the two cannot drift apart; the
  // first failure stops the binding.
#define LAUNCHER_BIND(library, name) \
  if (bound) bound = library->Bind("X" #name, &x11.name)
  LAUNCHER_BIND(xlib, CloseDisplay);
  LAUNCHER_BIND(xlib, CreateBitmapFromData);
  LAUNCHER_BIND(xlib, Flush);
  LAUNCHER_BIND(xlib, Free);
  LAUNCHER_BIND(xlib, FreePixmap);
  LAUNCHER_BIND(xlib, GetSelectionOwner);
  LAUNCHER_BIND(xlib, GetVisualInfo);
  LAUNCHER_BIND(xlib, InternAtom);
  LAUNCHER_BIND(xlib, OpenDisplay);
  LAUNCHER_BIND(xlib, QueryPointer);
  LAUNCHER_BIND(xext, ShapeCombineMask);
  LAUNCHER_BIND(xext, ShapeQueryExtension);
#undef LAUNCHER_BIND
  if (!bound) return std::unexpected(bound.error());
  return x11;
}

const base::Result<X11Library>& Loaded() {
  static const base::Result<X11Library> x11 = BindAll();
  return x11;
}

}  // namespace

base::Result<void> LoadX11() {
  if (const auto& x11 = Loaded(); !x11) return std::unexpected(x11.error());
  return {};
}

const X11Library& X11() {
  const auto& x11 = Loaded();
  if (!x11) std::abort();  // a caller broke the contract: no window without the libraries
  return *x11;
}

}  // namespace launcherui

#endif  // LAUNCHER_X11
