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
class sdlScreen {
 public:
  static base::Result<std::unique_ptr<sdlScreen>> Open();
  ~sdlScreen();
  sdlScreen(const sdlScreen&) = delete;
  sdlScreen& operator=(const sdlScreen&) = delete;

  // Drains pending window events and samples the input for one update tick.
  InputSample Sample();
  // Puts a new frame into the window's surface (the bridge's texture) and reshapes the window
  // when the frame's outline changed.
  void Upload(const std::vector<std::uint8_t>& rgba, int width, int height);
  // Shows the surface when it changed or the system asked for a repaint.
  void Present();

 private:
  sdlScreen() = default;
  SDL_Window* window_ = nullptr;
  std::vector<std::uint8_t> mask_;  // the shape in force
  bool pending_ = false;            // the surface holds pixels not yet shown
  bool shapeFailed_ = false;
  bool closeRequested_ = false;
};

}  // namespace launcherui
