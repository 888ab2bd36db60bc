#pragma once

// Helpers for the screen tests: one art set per language, built once per test program, and
// pixel comparisons that report where two images first differ.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "internal/screen/art.h"

namespace screen::testing {

// Painting changes only the canvas, which every paint overwrites whole, so tests may share.
inline artSet& SharedArt(const std::string& lang) {
  static std::map<std::string, std::unique_ptr<artSet>> sets;
  auto& slot = sets[lang];
  if (!slot) {
    auto art = loadArt(lang);
    if (!art) {
      ADD_FAILURE() << art.error().Text();
      std::abort();
    }
    slot = std::move(*art);
  }
  return *slot;
}

// Whether the part r of a equals b's pixels starting at (bx, by).
inline ::testing::AssertionResult SamePixels(const Image& a, Rect r, const Image& b, int bx = 0,
                                             int by = 0) {
  for (int y = r.Y0; y < r.Y1; ++y) {
    for (int x = r.X0; x < r.X1; ++x) {
      const Color p = a.At(x, y), q = b.At(bx + x - r.X0, by + y - r.Y0);
      if (!(p == q)) {
        return ::testing::AssertionFailure()
               << "differs at (" << x << ", " << y << "): (" << +p.R << ", " << +p.G << ", " << +p.B
               << ", " << +p.A << ") against (" << +q.R << ", " << +q.G << ", " << +q.B << ", "
               << +q.A << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether every pixel of r in img is the (premultiplied, opaque) colour c.
inline ::testing::AssertionResult AllColor(const Image& img, Rect r, Color c) {
  for (int y = r.Y0; y < r.Y1; ++y) {
    for (int x = r.X0; x < r.X1; ++x) {
      const Color p = img.At(x, y);
      if (!(p == c)) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is (" << +p.R << ", "
                                             << +p.G << ", " << +p.B << ", " << +p.A << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace screen::testing
