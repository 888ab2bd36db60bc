#pragma once

// clang-format off
#include "internal/base/error.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on

namespace launcherui {

// The X11 and shape-extension calls the bridge makes beside the windowing library, taken from
// the shared libraries when the first window opens, for the same reason as SdlLibrary: runs
// that never open a window start without them. Types and macros come from the X11 headers.
// Include after every header that uses the names X11 defines as macros (Status, None, Bool).
struct X11Library {
  decltype(&::XCloseDisplay) CloseDisplay;
  decltype(&::XCreateBitmapFromData) CreateBitmapFromData;
  decltype(&::XFlush) Flush;
  decltype(&::XFree) Free;
  decltype(&::XFreePixmap) FreePixmap;
  decltype(&::XGetSelectionOwner) GetSelectionOwner;
  decltype(&::XGetVisualInfo) GetVisualInfo;
  decltype(&::XInternAtom) InternAtom;
  decltype(&::XOpenDisplay) OpenDisplay;
  decltype(&::XQueryPointer) QueryPointer;
  decltype(&::XShapeCombineMask) ShapeCombineMask;
  decltype(&::XShapeQueryExtension) ShapeQueryExtension;
};

// Opens libX11 and libXext and binds every call above, once for the process: later calls, from
// any thread, answer the first outcome. Fails with the library or call that is missing
// ("libX11.so.6: ..."). The libraries are never closed.
base::Result<void> LoadX11();  // not base::Status: X11 defines Status as a macro

// The calls LoadX11 bound. Only after it succeeded.
const X11Library& X11();

}  // namespace launcherui
