#include "internal/screen/close_button.h"

#include <array>

#include "internal/screen/art.h"

namespace screen {
namespace {

// A w x h box inset by `inset` on every side with its corners cut `cut` pixels deep.
std::array<PointF, 8> Octagon(double w, double h, double inset, double cut) {
  const double near = inset + cut, farX = w - inset, farY = h - inset;
  return {{{near, inset},
           {w - near, inset},
           {farX, near},
           {farX, h - near},
           {w - near, farY},
           {near, farY},
           {inset, h - near},
           {inset, near}}};
}

}  // namespace

Image makeCloseIcon(Color outer, Color inner, double crossShift, Color cross) {
  Image img(closeButtonRect.Width(), closeButtonRect.Height());
  const double w = img.Width(), h = img.Height();
  const double cx = w / 2, cy = crossShift + h / 2;
  const auto outerOctagon = Octagon(w, h, 1, 4);
  const auto innerOctagon = Octagon(w, h, 3, 3);
  const std::array<PointF, 12> crossShape{{{cx - 6, cy - 4},
                                           {cx - 4, cy - 6},
                                           {cx, cy - 2},
                                           {cx + 4, cy - 6},
                                           {cx + 6, cy - 4},
                                           {cx + 2, cy},
                                           {cx + 6, cy + 4},
                                           {cx + 4, cy + 6},
                                           {cx, cy + 2},
                                           {cx - 4, cy + 6},
                                           {cx - 6, cy + 4},
                                           {cx - 2, cy}}};
  FillPolygon(img, outerOctagon, outer);
  FillPolygon(img, innerOctagon, inner);
  FillPolygon(img, crossShape, cross);
  return img;
}

// Built during static initialisation; they depend only on constant expressions.
const Image closeIcon =
    makeCloseIcon({163, 111, 65, 255}, {52, 33, 30, 255}, 0, {245, 214, 172, 255});
const Image closeIconHover =
    makeCloseIcon({255, 184, 82, 255}, {133, 49, 31, 255}, 0, {255, 244, 211, 255});
const Image closeIconPressed =
    makeCloseIcon({185, 104, 49, 255}, {75, 27, 22, 255}, 1, {255, 208, 138, 255});

void drawCloseButton(Image& dst, const launcherui::Event& ev) {
  const Image* icon = &closeIcon;
  if (closeButtonRect.Contains(ev.X, ev.Y)) icon = ev.Down ? &closeIconPressed : &closeIconHover;
  Composite(dst, closeButtonRect.X0, closeButtonRect.Y0, *icon, Op::kOver);
}

bool closeGesture::clicked(const launcherui::Event& ev) {
  if (ev.Close) return true;
  const bool over = closeButtonRect.Contains(ev.X, ev.Y);
  if (ev.Down) {
    if (ev.Click) pressed = over;
    return false;
  }
  // Released: a whole click between two polls counts when it ends over the button; otherwise
  // the hold must have begun over it.
  const bool answer = over && (ev.Click || pressed);
  pressed = false;
  return answer;
}

}  // namespace screen
