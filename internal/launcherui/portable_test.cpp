/*
 * Checks the bridge between window loop and launcher body, and the pixel helpers for window
 * shapes, without opening a window. The tests play both sides on one thread: Update and TakeFrame
 * stand for the loop, Poll and Handover for the body. They cover how input is kept between polls,
 * when a frame counts as new and how the first frame sets the buffer. The last two tests compare
 * mask bits and straight colours with values worked out by hand.
 */
#include "internal/launcherui/portable.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "internal/launcherui/alpha_mask.h"

namespace launcherui {
namespace {

// Runs a case's ticks through Update before the first Poll, so the result shows what is gathered
// over several ticks: Click remembers a press, while Down follows the last tick only. Press and
// release therefore give Click true and Down false.
TEST(PortableTest, ClickIsLatchedUntilPolled) {
  struct Case {
    const char* name;
    std::vector<InputSample> ticks;  // update ticks between two polls
    bool click, down;
  };
  const Case cases[] = {
      {"press and release between polls", {{.held = true, .justPressed = true}, {}}, true, false},
      {"two presses give one click",
       {{.held = true, .justPressed = true}, {}, {.held = true, .justPressed = true}, {}},
       true,
       false},
      {"press still held", {{.held = true, .justPressed = true}}, true, true},
      {"held from before, no new press", {{.held = true}}, false, true},
      {"no button activity", {{}, {}}, false, false},
  };
  for (const Case& c : cases) {
    portable p;
    for (const InputSample& in : c.ticks) ASSERT_TRUE(p.Update(in)) << c.name;
    Event first = p.Poll();
    EXPECT_EQ(first.Click, c.click) << c.name;
    EXPECT_EQ(first.Down, c.down) << c.name;
    EXPECT_FALSE(p.Poll().Click) << c.name << ": the next poll must not repeat the click";
  }
}

// Escape and the system's request set the same flag. It is false after an idle tick, then survives
// both a later idle tick and a poll, unlike Click.
TEST(PortableTest, CloseIsStickyFromEitherSource) {
  const InputSample sources[] = {{.escapePressed = true}, {.closePending = true}};
  for (const InputSample& source : sources) {
    portable p;
    p.Update({});
    EXPECT_FALSE(p.Poll().Close);
    p.Update(source);
    p.Update({});  // the key was released, the request handled: Close stays
    EXPECT_TRUE(p.Poll().Close);
    EXPECT_TRUE(p.Poll().Close);
  }
}

// The negative cases tell truncation from floor: -1.7 gives -1, where floor would give -2.
// Positions outside the canvas, such as -30 or 2000, pass through unchanged.
TEST(PortableTest, PositionTruncatesTowardZeroWithoutClamping) {
  struct Case {
    double in;
    int out;
  };
  const Case cases[] = {{10.9, 10}, {-0.5, 0}, {-1.7, -1}, {0, 0}, {2000.2, 2000}, {-30.99, -30}};
  for (const Case& c : cases) {
    portable p;
    p.Update({.x = c.in, .y = c.in});
    Event e = p.Poll();
    EXPECT_EQ(e.X, c.out) << c.in;
    EXPECT_EQ(e.Y, c.out) << c.in;
  }
}

// The done mark is read at the start of Update, so the tick after MarkDone is the first to answer
// false. Reset clears the mark and the same object can run again.
TEST(PortableTest, DoneEndsTheLoopOnTheNextUpdate) {
  portable p;
  EXPECT_TRUE(p.Update({}));
  p.MarkDone();
  EXPECT_FALSE(p.Update({}));
  p.Reset();
  EXPECT_TRUE(p.Update({}));
}

// Counts the frames taken for upload and keeps the last one, as the window loop does.
struct Recorder {
  int uploads = 0;
  std::vector<std::uint8_t> last;
  int width = 0, height = 0;
  bool operator()(portable& p) {
    // When nothing is dirty, TakeFrame leaves its outputs alone, so `last` and the size still
    // describe the previous frame.
    const bool taken = p.TakeFrame(last, &width, &height);
    uploads += taken;
    return taken;
  }
};

TEST(PortableTest, FrameIsCopiedAndUploadedOncePerHandover) {
  portable p;
  Recorder r;
  EXPECT_FALSE(r(p)) << "nothing is uploaded before the first frame";

  std::vector<std::uint8_t> canvas(2 * 3 * 4, 7);
  // 2 x 3 pixels of 4 bytes make the 24 bytes compared below.
  p.Handover({canvas.data(), canvas.size(), 2, 3});
  canvas.assign(canvas.size(), 9);  // the caller repaints at once; the bridge kept its copy
  EXPECT_TRUE(r(p));
  EXPECT_FALSE(r(p)) << "an unchanged frame is not uploaded again";
  EXPECT_EQ(r.uploads, 1);
  EXPECT_EQ(r.last, std::vector<std::uint8_t>(24, 7));
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 3);

  p.Handover({canvas.data(), canvas.size(), 2, 3});
  // The first of the two differs from the held frame (9 against 7) and marks it dirty. The second
  // is equal and returns early, which must leave that mark standing.
  p.Handover({canvas.data(), canvas.size(), 2, 3});
  EXPECT_TRUE(r(p));
  EXPECT_EQ(r.uploads, 2) << "two hand-overs between displayed frames give one upload";
  EXPECT_EQ(r.last, std::vector<std::uint8_t>(24, 9));

  // The take above cleared the dirty mark, and an equal frame does not set it again.
  p.Handover({canvas.data(), canvas.size(), 2, 3});
  EXPECT_FALSE(r(p)) << "a frame equal to the one shown needs no upload";
  // Byte 23 is the very last one, so the comparison has to reach the end of the buffer to notice
  // it.
  canvas[23] = 1;
  p.Handover({canvas.data(), canvas.size(), 2, 3});
  EXPECT_TRUE(r(p)) << "one changed byte is a new frame";
  EXPECT_EQ(r.last[23], 1);
}

TEST(PortableTest, FirstFrameFixesTheBuffer) {
  portable p;
  Recorder r;
  std::vector<std::uint8_t> first(16, 1);  // 2 x 2
  p.Handover({first.data(), first.size(), 2, 2});
  std::vector<std::uint8_t> shorter(8, 2);
  // Only min(16, 8) = 8 bytes are copied: the first row becomes 2, the second keeps the 1s of the
  // first frame, and the size stays 2 x 2.
  p.Handover({shorter.data(), shorter.size(), 2, 1});
  r(p);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.last, (std::vector<std::uint8_t>{2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
  std::vector<std::uint8_t> longer(64, 3);
  // Here the held buffer is the limit: min(16, 64) = 16 bytes are taken and the rest is ignored.
  p.Handover({longer.data(), longer.size(), 4, 4});
  r(p);
  EXPECT_EQ(r.last, std::vector<std::uint8_t>(16, 3)) << "only the fixed buffer's bytes are copied";
}

// The body may hand over a frame while the loop converts and shows the previous one: the loop
// works on its own copy, taken whole under the lock.
TEST(PortableTest, TakenFrameIsTheLoopsOwnCopy) {
  portable p;
  std::vector<std::uint8_t> canvas(2 * 2 * 4, 5);
  p.Handover({canvas.data(), canvas.size(), 2, 2});
  std::vector<std::uint8_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(p.TakeFrame(shown, &w, &h));
  // Both frames have 16 bytes, so the second assign fits the vector's capacity and must not move
  // its storage.
  const std::uint8_t* storage = shown.data();
  canvas.assign(canvas.size(), 6);
  p.Handover({canvas.data(), canvas.size(), 2, 2});
  EXPECT_EQ(shown, std::vector<std::uint8_t>(16, 5)) << "a later hand-over leaves the copy alone";
  ASSERT_TRUE(p.TakeFrame(shown, &w, &h));
  EXPECT_EQ(shown, std::vector<std::uint8_t>(16, 6));
  EXPECT_EQ(shown.data(), storage) << "the copy's storage is reused from frame to frame";
}

TEST(AlphaMaskTest, BitsFollowAlphaInBitmapOrder) {
  // 10 x 2 pixels: rows take two bytes each, bit 0 is the leftmost pixel.
  const int w = 10, h = 2;
  std::vector<std::uint8_t> rgba(w * h * 4, 0);
  auto setAlpha = [&](int x, int y, std::uint8_t a) {
    rgba[static_cast<std::size_t>((y * w + x) * 4 + 3)] = a;
  };
  setAlpha(0, 0, 255);
  // Pixel 9 falls in the second byte (9 >> 3 = 1) at bit 1 (9 & 7 = 1), hence 0x02.
  setAlpha(9, 0, 1);
  setAlpha(3, 1, 128);
  // In row 1, pixel 3 gives 0x08 and pixel 5 gives 0x20, together 0x28. Alpha 127 lies just below
  // kShapeAlpha, so that threshold leaves 0x08.
  setAlpha(5, 1, 127);
  rgba[(1 * w + 4) * 4 + 0] = 255;  // colour without alpha stays outside the shape
  struct Case {
    std::uint8_t minAlpha;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {1, {0x01, 0x02, 0x28, 0x00}},            // everything that is not fully transparent
      {0, {0x01, 0x02, 0x28, 0x00}},            // the same: a shape never takes empty pixels
      {kShapeAlpha, {0x01, 0x00, 0x08, 0x00}},  // half coverage and more
      {255, {0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // The unary plus widens the byte to int, so a failure prints a number and not a character.
    EXPECT_EQ(AlphaMask(rgba.data(), w, h, c.minAlpha), c.want) << +c.minAlpha;
  }
}

TEST(UnpremultiplyTest, EdgePixelsShowAtFullColour) {
  struct Case {
    std::array<std::uint8_t, 4> premultiplied, straight;
  };
  // First case: (100 * 255 + 64) / 128 = 199 in integer division. Last case: (90 * 255 + 30) / 60
  // = 383, which is held to 255.
  const Case cases[] = {
      {{100, 0, 0, 128}, {199, 0, 0, 128}},
      {{64, 32, 16, 64}, {255, 128, 64, 64}},
      {{1, 1, 1, 3}, {85, 85, 85, 3}},
      {{200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque: as it is
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{90, 0, 0, 60}, {255, 0, 0, 60}},  // not premultiplied: held to full colour
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 4> out{};
    Unpremultiply(c.premultiplied.data(), 1, out.data());
    EXPECT_EQ(out, c.straight) << +c.premultiplied[0] << "/" << +c.premultiplied[3];
  }
}

}  // namespace
}  // namespace launcherui
