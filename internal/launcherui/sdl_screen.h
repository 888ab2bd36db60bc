#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/base/error.h"
#include "internal/launcherui/portable.h"

struct SDL_Window;

namespace launcherui {

// The window as the windowing library holds it: borderless, hidden until shaped, drawn through
// its software surface. Owns the library's video subsystem for its lifetime. Main thread only.
//
// Two ways of showing the art. Where a compositing manager runs, the window has a visual with
// alpha and the frame's premultiplied pixels go to it unchanged: the desktop shows through
// partly transparent pixels as the art was drawn. Elsewhere a window shape, which cannot blend,
// keeps the pixels of at least half coverage and shows them at full colour.
class SdlScreen {
 public:
  static base::Result<std::unique_ptr<SdlScreen>> Open();
  ~SdlScreen();
  SdlScreen(const SdlScreen&) = delete;
  SdlScreen& operator=(const SdlScreen&) = delete;

  // Drains pending window events and samples the input for one update tick.
  InputSample Sample();
  // Puts a new frame into the window's surface (the bridge's texture) and reshapes the window
  // when the frame's outline changed.
  void Upload(const std::vector<std::uint8_t>& rgba, int width, int height);
  // Whether the window blends its pixels over the desktop (a compositing manager runs).
  bool PerPixelAlpha() const { return alpha_; }
  // Shows the surface when it changed or the system asked for a repaint.
  void Present();

 private:
  SdlScreen() = default;
  SDL_Window* window_ = nullptr;
  std::vector<std::uint8_t> bounding_;  // the shapes in force
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> straight_;  // un-premultiplied frame for a window without alpha
  bool alpha_ = false;
  bool pending_ = false;  // the surface holds pixels not yet shown
  bool shapeFailed_ = false;
  bool closeRequested_ = false;
};

}  // namespace launcherui
