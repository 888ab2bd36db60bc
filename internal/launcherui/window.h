#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "internal/base/error.h"
#include "internal/launcherui/event.h"

namespace launcherui {

// The canvas every frame covers, and the window that shows it.
inline constexpr int kWidth = 960;
inline constexpr int kHeight = 715;
inline constexpr const char* kTitle = "Temberyl";

// A borrowed frame: premultiplied RGBA, 8 bits per channel, rows top to bottom without gaps
// (4 * width bytes per row). The window copies it; the caller keeps ownership.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::size_t size = 0;  // bytes at `pixels`
  int width = 0;
  int height = 0;
};

// What the driver and the screens see of the window. Poll and Draw may be called from any one
// thread other than the window loop's; both are cheap and never block on the loop for long.
class Window {
 public:
  virtual ~Window() = default;
  // Does nothing: the window lives until the window loop ends.
  virtual void Close() = 0;
  // Copies the frame for the window loop to show. The caller may repaint its canvas as soon as
  // this returns. Frames must have the canvas's bounds (kWidth x kHeight).
  virtual base::Status Draw(const ImageView& frame) = 0;
  // The current input sample; its Click is cleared by this call.
  virtual Event Poll() = 0;
};

// Opens the borderless, transparent kWidth x kHeight window titled kTitle and keeps its loop on
// the calling thread (the process's main thread) while `body` runs on a thread of its own.
// Returns once the loop has ended: on the update tick after `body` returned, or when the loop
// fails. A failure is logged as one log line on standard error and also returned; when the
// window cannot be opened at all, `body` is never started.
base::Status Run(std::function<void()> body);

// The window of the process-wide bridge state; every call answers a window on the same state.
Window& Open();

}  // namespace launcherui
