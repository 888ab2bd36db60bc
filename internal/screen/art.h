#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/launcherui/event.h"
#include "internal/screen/font.h"
#include "internal/screen/image.h"
#include "internal/screen/status.h"

namespace screen {

// Screen layout on the 960 x 715 canvas, origin top left, y downward.
inline constexpr int kCanvasWidth = 960;
inline constexpr int kCanvasHeight = 715;

struct Point {
  int X = 0, Y = 0;
};

inline constexpr Point playButtonCenter{482, 531};
inline constexpr int playButtonRadius = 83;

// Whether the point (x, y) is over the round play button: its squared distance from the centre
// is at most the squared radius (bound inclusive). Any int is answered, however far outside the
// canvas: a point beyond the radius on either axis is refused before anything is squared, so the
// squares and their sum stay small.
constexpr bool overPlay(int x, int y) {
  const long long dx = static_cast<long long>(x) - playButtonCenter.X;
  const long long dy = static_cast<long long>(y) - playButtonCenter.Y;
  const long long r = playButtonRadius;
  if (dx < -r || dx > r || dy < -r || dy > r) return false;
  return dx * dx + dy * dy <= r * r;
}

// A language flag: its code and its 34 x 22 button.
struct LanguageButton {
  std::string_view Code;
  Rect Area;
};

// Left to right; the order of artSet::flags.
inline constexpr std::array<LanguageButton, 3> languageButtonRects{{
    {"es", {484, 205, 518, 227}},
    {"en", {524, 205, 558, 227}},
    {"br", {564, 205, 598, 227}},
}};

inline constexpr Rect closeButtonRect{844, 204, 874, 226};

// playButtonCenter widened by playButtonRadius + 1 on every side: 168 x 168.
inline constexpr Rect playButtonRect{
    playButtonCenter.X - playButtonRadius - 1, playButtonCenter.Y - playButtonRadius - 1,
    playButtonCenter.X + playButtonRadius + 1, playButtonCenter.Y + playButtonRadius + 1};

// Indexes into artSet::buttons.
enum ButtonIndex : int {
  kButtonNormal = 0,
  kButtonHover = 1,
  kButtonPressed = 2,
  kButtonDisabled = 3,
  kButtonUpdating = 4,
  kButtonUpToDate = 5,
};

// Everything one language's screen draws from pictures. Built whole by loadArt; afterwards only
// canvas changes. Owned by one task (the launcher body) at a time.
struct artSet {
  Image wall;                    // the wallpaper scaled to the canvas, 960 x 715
  std::array<Image, 6> buttons;  // 168 x 168, already framed by the wallpaper
  std::array<Image, 3> flags;    // 28 x 16, in the order of languageButtonRects
  Image canvas;                  // 960 x 715, what paint fills and the window shows
  Face face;                     // the embedded sans-serif at 15 pixels per em

  // Draws one complete screen into canvas (every pixel is overwritten). lang is "es", "en" or
  // "br". Keeps no state between calls.
  void paint(const launcherui::Event& ev, std::string_view lang, status st);
  // Blends a UTF-8 text onto canvas with its baseline starting at (x, y).
  void text(int x, int y, std::string_view s, Color c);
  // The three flag buttons in their normal, hover or held look.
  void drawLanguageButtons(const launcherui::Event& ev, std::string_view lang);
};

// Builds the art set for a language: "en" and "br" as given, anything else Spanish. Fails only
// when the embedded art or font is broken (a build fault), with the first error met.
base::Result<std::unique_ptr<artSet>> loadArt(std::string_view lang);

// The embedded picture "embebidos/<name>.png", decoded; a not-found error names the path.
base::Result<Image> LoadImage(std::string_view name);

}  // namespace screen
