/*
 * Checks the three close icons pixel by pixel, the choice and placement of the icon for a pointer
 * state, and the press-and-release gesture. The icon tests sample pixels whose expected colours
 * follow from the polygon corners in makeCloseIcon. The drawing test builds its expected canvas
 * with the same Composite call, so it proves which icon is used and where, not how blending works.
 * The gesture test feeds tables of polls to one closeGesture per case, because pressed carries
 * over from poll to poll.
 */
#include "internal/screen/close_button.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/screen/art.h"
#include "internal/screen/art_testing.h"

namespace screen {
namespace {

using launcherui::Event;
using testing::SamePixels;

// A new Image is zero-filled, so this is also what a pixel holds when no polygon touched it.
constexpr Color kNone{0, 0, 0, 0};

// Polygon corners lie on whole coordinates and the sampled pixels are wholly inside or outside
// each shape, so exact colours can be expected instead of anti-aliased mixtures.
TEST(CloseIcon, OctagonsRimAndCross) {
  struct Case {
    const char* name;
    // Bound inside the test body, which runs after static initialisation; a table at namespace
    // scope could be set up before the icons are built.
    const Image& icon;
    // All are opaque, so premultiplying leaves them unchanged and they can be compared with stored
    // pixels directly.
    Color outer, inner, cross;
    int shift;
  };
  const Case cases[] = {
      {"normal", closeIcon, {163, 111, 65, 255}, {52, 33, 30, 255}, {245, 214, 172, 255}, 0},
      {"hover", closeIconHover, {255, 184, 82, 255}, {133, 49, 31, 255}, {255, 244, 211, 255}, 0},
      {"pressed",
       closeIconPressed,
       {185, 104, 49, 255},
       {75, 27, 22, 255},
       {255, 208, 138, 255},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal on mismatch, because At requires coordinates inside the image.
    ASSERT_EQ(c.icon.Bounds(), (Rect{0, 0, 30, 22}));
    // Corners and the outermost pixel ring stay clear for the wallpaper.
    for (const auto& [x, y] : {std::pair{0, 0}, {29, 0}, {0, 21}, {29, 21}, {2, 1}, {15, 0}}) {
      EXPECT_EQ(c.icon.At(x, y), kNone) << x << "," << y;
    }
    // The outer octagon starts at row 1 and the inner one at row 3, so rows 1 and 2 are rim here.
    EXPECT_EQ(c.icon.At(15, 1), c.outer);  // top rim
    EXPECT_EQ(c.icon.At(1, 11), c.outer);  // left rim
    // The outer octagon's right side is at 30 - 1 = 29, which makes column 28 the last one
    // covered.
    EXPECT_EQ(c.icon.At(28, 11), c.outer);
    // The inner octagon's cut corner runs along x + y = 9; this pixel's nearest corner sums to 10,
    // just inside.
    EXPECT_EQ(c.icon.At(6, 4), c.inner);
    EXPECT_EQ(c.icon.At(23, 17), c.inner);
    // The centre of the cross and the middle of each arm, one row lower when pressed.
    EXPECT_EQ(c.icon.At(14, 10 + c.shift), c.cross);
    EXPECT_EQ(c.icon.At(15, 11 + c.shift), c.cross);
    // The upper left arm has its tip corners at (9, 7) and (11, 5), so this pixel touches the
    // tip's edge and is still fully covered.
    EXPECT_EQ(c.icon.At(10, 6 + c.shift), c.cross);
    EXPECT_EQ(c.icon.At(19, 15 + c.shift), c.cross);
    // Between the arms the inner colour shows.
    EXPECT_EQ(c.icon.At(14, 6 + c.shift), c.inner);
  }
  EXPECT_NE(closeIcon, closeIconHover);
  EXPECT_NE(closeIcon, closeIconPressed);
}

TEST(CloseIcon, CrossShiftMovesOnlyTheCrossByWholeRows) {
  const Color clear{0, 0, 0, 0}, cross{255, 255, 255, 255};
  // Octagons with zero alpha add nothing when blended, which leaves the cross alone in the image.
  const Image up = makeCloseIcon(clear, clear, 0, cross);
  const Image down = makeCloseIcon(clear, clear, 1, cross);
  // Stops one row early, since the last row of the unshifted image has no counterpart one row
  // lower.
  for (int y = 0; y + 1 < 22; ++y) {
    for (int x = 0; x < 30; ++x) ASSERT_EQ(down.At(x, y + 1), up.At(x, y)) << x << "," << y;
  }
  for (int x = 0; x < 30; ++x) EXPECT_EQ(down.At(x, 0), kNone);
  // The octagons do not move with it.
  const Color a{200, 0, 0, 255}, b{0, 0, 200, 255};
  // Now the cross is the invisible part, so the two images must match although their shifts
  // differ.
  EXPECT_TRUE(
      SamePixels(makeCloseIcon(a, b, 0, clear), {0, 0, 30, 22}, makeCloseIcon(a, b, 1, clear)));
}

TEST(CloseButton, IconFollowsThePointer) {
  Image wall(960, 715);
  for (int y = 0; y < 715; ++y) {
    for (int x = 0; x < 960; ++x) {
      // The casts wrap at 256, so (844, 204) holds (76, 204, 40, 255). Neighbouring pixels differ,
      // which exposes an icon drawn a pixel off.
      wall.Set(x, y, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 40, 255});
    }
  }
  struct Case {
    const char* name;
    Event ev;
    const Image* icon;
  };
  // The button spans columns 844 to 873 and rows 204 to 225; 874 and 226 are already outside,
  // where holding the primary button makes no difference.
  const Case cases[] = {
      {"away", {10, 10, false, false, false}, &closeIcon},
      {"over", {844, 204, false, false, false}, &closeIconHover},
      {"over, last pixel", {873, 225, false, false, false}, &closeIconHover},
      {"held over", {860, 215, true, true, false}, &closeIconPressed},
      {"held just right", {874, 215, false, true, false}, &closeIcon},
      {"held just below", {860, 226, false, true, false}, &closeIcon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, because an icon blended over an earlier one would keep
    // that one's pixels.
    Image canvas = wall;
    drawCloseButton(canvas, c.ev);
    Image want = wall;
    Composite(want, closeButtonRect.X0, closeButtonRect.Y0, *c.icon, Op::kOver);
    EXPECT_EQ(canvas, want);
    // Blended, not copied: the wallpaper shows in the clear corners.
    EXPECT_EQ(canvas.At(844, 204), wall.At(844, 204));
  }
}

TEST(CloseGesture, ClosesOnReleaseOverTheButtonAfterAPressThatBeganThere) {
  const Event over{850, 210, false, false, false};
  // Takes the event by value, so the shared base events stay unchanged.
  auto at = [](Event e, bool click, bool down) {
    e.Click = click;
    e.Down = down;
    return e;
  };
  const Event away{100, 100, false, false, false};
  struct Step {
    Event ev;
    bool want;
    bool pressedAfter;
  };
  struct Case {
    const char* name;
    // Lets a case start in the middle of a hold without replaying the press.
    bool pressedBefore;
    std::vector<Step> steps;
  };
  // Lies away from the button, so only the close flag can make clicked return true. That path
  // returns before pressed is touched, hence the case that keeps it set.
  const Event closeReq{100, 100, false, false, true};
  const Case cases[] = {
      {"close request", false, {{closeReq, true, false}}},
      {"close request keeps pressed", true, {{at(closeReq, false, true), true, true}}},
      {"press over, release over",
       false,
       {{at(over, true, true), false, true}, {at(over, false, false), true, false}}},
      {"press over, hold, release over",
       false,
       {{at(over, true, true), false, true},
        {at(over, false, true), false, true},
        {at(over, false, false), true, false}}},
      {"press over, leave, come back, release",
       false,
       {{at(over, true, true), false, true},
        {at(away, false, true), false, true},
        {at(over, false, false), true, false}}},
      {"press over, release away",
       false,
       {{at(over, true, true), false, true}, {at(away, false, false), false, false}}},
      {"press away, release over",
       false,
       {{at(away, true, true), false, false}, {at(over, false, false), false, false}}},
      {"whole click between polls", false, {{at(over, true, false), true, false}}},
      {"whole click away", false, {{at(away, true, false), false, false}}},
      {"new press away clears an earlier press",
       true,
       {{at(away, true, true), false, false}, {at(over, false, false), false, false}}},
      {"idle over the button", false, {{over, false, false}}},
      {"idle over after a press there", true, {{over, true, false}}},
      {"right edge is outside",
       false,
       {{at(over, true, true), false, true},
        {at(Event{874, 210, false, false, false}, false, false), false, false}}},
      {"left and top edges are inside",
       false,
       {{at(Event{844, 204, false, false, false}, true, true), false, true},
        {at(Event{844, 204, false, false, false}, false, false), true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One gesture lives through all steps of a case and none leaks into the next case.
    closeGesture g{c.pressedBefore};
    for (size_t k = 0; k < c.steps.size(); ++k) {
      // Must run before the check of pressed, since this call is what updates it.
      EXPECT_EQ(g.clicked(c.steps[k].ev), c.steps[k].want) << "step " << k;
      EXPECT_EQ(g.pressed, c.steps[k].pressedAfter) << "step " << k;
    }
  }
}

}  // namespace
}  // namespace screen
