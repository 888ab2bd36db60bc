#include "internal/screen/controls.h"

#include <utility>

namespace screen {

void artSet::drawLanguageButtons(const launcherui::Event& ev, std::string_view lang) {
  for (size_t k = 0; k < languageButtonRects.size(); ++k) {
    const LanguageButton& b = languageButtonRects[k];
    const Color frame = b.Code == lang ? kFlagFrameCurrent : kFlagFrameOther;
    Color ring = kFlagRingIdle;
    int shift = 0;
    if (b.Area.Contains(ev.X, ev.Y)) {
      ring = ev.Down ? kFlagRingHeld : kFlagRingHover;
      shift = ev.Down ? 1 : 0;
    }
    Fill(canvas, b.Area, frame);
    Fill(canvas, b.Area.Inset(2), ring);
    // Held, the flag sinks a pixel: its last row covers the ring's bottom row.
    const Rect inner = b.Area.Inset(3);
    Composite(canvas, inner.X0, inner.Y0 + shift, flags[k], Op::kCopy);
  }
}

LanguageChoice selectLanguage(std::unique_ptr<artSet> art, const launcherui::Event& ev,
                              std::string lang) {
  if (!ev.Click) return {std::move(art), std::move(lang)};
  for (const LanguageButton& b : languageButtonRects) {
    if (b.Code == lang || !b.Area.Contains(ev.X, ev.Y)) continue;
    auto next = loadArt(b.Code);
    // A set that cannot be built leaves the screen as it was; the rectangles do not overlap,
    // so no later entry can hold the point either.
    if (!next) continue;
    art->face.Close();
    return {std::move(*next), std::string(b.Code)};
  }
  return {std::move(art), std::move(lang)};
}

}  // namespace screen
