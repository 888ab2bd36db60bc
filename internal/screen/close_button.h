#pragma once

#include "internal/launcherui/event.h"
#include "internal/screen/image.h"

namespace screen {

// A 30 x 22 icon: an outer octagon in `outer`, an inner octagon in `inner` leaving a rim of about
// two pixels, and a cross in `cross` moved down by `crossShift` pixels.
Image makeCloseIcon(Color outer, Color inner, double crossShift, Color cross);

// Made once at start-up, shared by every art set, never changed.
extern const Image closeIcon;         // normal
extern const Image closeIconHover;    // pointer over the button
extern const Image closeIconPressed;  // pointer over the button, primary button held

// Blends the icon for the pointer's state onto dst at closeButtonRect.
void drawCloseButton(Image& dst, const launcherui::Event& ev);

// The close button's press-and-release gesture: it closes when a hold that began over the button
// ends over it; a system close request closes at once.
struct closeGesture {
  bool pressed = false;  // the current hold of the primary button began over the button

  // Whether the screen is to close after this poll; updates pressed.
  bool clicked(const launcherui::Event& ev);
};

}  // namespace screen
