#pragma once

namespace launcherui {

// One poll of a window: pointer position in canvas pixels, the primary button, close asks. A
// plain record that the window bridge fills; the screen reads it from this header alone, which
// includes nothing, so the screen never depends on the window library.
struct Event {
  int X = 0;
  int Y = 0;
  bool Click = false;  // the primary button went down at least once since the previous poll
  bool Down = false;   // the primary button is held
  bool Close = false;  // the user asked to close (system request or Escape); stays set
};

}  // namespace launcherui
