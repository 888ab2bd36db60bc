#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "internal/base/thread_annotations.h"
#include "internal/launcherui/event.h"
#include "internal/launcherui/window.h"

namespace launcherui {

// What the window loop reads from the windowing library on one update tick.
struct InputSample {
  double x = 0;  // pointer position in canvas pixels, possibly fractional and outside
  double y = 0;
  bool held = false;         // left button held now
  bool justPressed = false;  // left button went down since the previous tick
  bool escapePressed = false;
  bool closePending = false;  // the system asked to close the window
};

// The bridge's state, shared by the window loop (main thread: Update, TakeFrame) and the launcher
// body (Poll, Handover). One mutex guards the frame, its dirty flag and the event; it is held only
// to copy them, and nothing else is locked while it is held.
class portable {
 public:
  // Back to the empty state (no frame, not dirty, all-zero event, not done).
  void Reset();

  // Body side.
  Event Poll();
  // Copies as many bytes as both buffers hold; the first hand-over fixes the frame's size.
  void Handover(const ImageView& frame);
  // The body has returned: the next Update ends the loop.
  void MarkDone() { done_.store(true); }

  // Loop side. Answers false when the loop must end.
  bool Update(const InputSample& in);
  // When a frame arrived since the last call, copies it whole into `into` (which keeps its
  // allocation from one frame to the next), sets its size and answers true. The loop converts
  // and shows the copy after the lock is released, so a frame is never shown half copied and
  // the body never waits for the window system.
  bool TakeFrame(std::vector<std::uint8_t>& into, int* width, int* height);

 private:
  base::Mutex mu_;
  std::vector<std::uint8_t> frame_ GUARDED_BY(mu_);
  int frameWidth_ GUARDED_BY(mu_) = 0;
  int frameHeight_ GUARDED_BY(mu_) = 0;
  bool haveFrame_ GUARDED_BY(mu_) = false;
  bool dirty_ GUARDED_BY(mu_) = false;
  Event event_ GUARDED_BY(mu_);
  std::atomic<bool> done_{false};
};

}  // namespace launcherui
