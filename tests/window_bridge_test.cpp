// The window bridge on a real X server: transparency outside the frame's outline, input
// sampling and the end of the loop once the body returns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "internal/launcherui/window.h"
#include "tests/xvfb.h"

namespace {

using namespace std::chrono_literals;
using launcherui::kHeight;
using launcherui::kWidth;
using testsupport::Shot;

constexpr Shot::Pixel kRoot{32, 80, 160};
constexpr Shot::Pixel kDisc{200, 30, 40};

// Transparent canvas with an opaque disc in the middle, a half-transparent square near the top
// left corner and a quarter-transparent one beside it (premultiplied, so their colour values are
// already scaled down).
std::vector<std::uint8_t> TestFrame() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p =
          &px[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
      int dx = x - kWidth / 2, dy = y - kHeight / 2;
      if (dx * dx + dy * dy <= 150 * 150) {
        p[0] = kDisc.r, p[1] = kDisc.g, p[2] = kDisc.b, p[3] = 255;
      } else if (x >= 50 && x < 100 && y >= 50 && y < 100) {
        p[0] = 100, p[3] = 128;
      } else if (x >= 150 && x < 200 && y >= 50 && y < 100) {
        p[0] = 50, p[3] = 64;
      }
    }
  }
  return px;
}

// Polls until `want` holds for an event, for up to two seconds.
template <class F>
launcherui::Event PollUntil(launcherui::Window& w, F want) {
  launcherui::Event e;
  for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
    e = w.Poll();
    if (want(e)) break;
    std::this_thread::sleep_for(20ms);
  }
  return e;
}

// Whether two screen colours differ by at most `levels` in every channel.
::testing::AssertionResult Near(Shot::Pixel got, Shot::Pixel want, int levels = 2) {
  if (std::abs(got.r - want.r) <= levels && std::abs(got.g - want.g) <= levels &&
      std::abs(got.b - want.b) <= levels) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "(" << got.r << ", " << got.g << ", " << got.b << ") instead of (" << want.r << ", "
         << want.g << ", " << want.b << ")";
}

// Run with and without a compositing manager on the X server.
class WindowBridgeTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Compositor, WindowBridgeTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "With" : "Without"; });

TEST_P(WindowBridgeTest, ShowsFramesTransparentlyAndReportsInput) {
  const bool compositor = GetParam();
  std::string why;
  auto x = testsupport::Xvfb::Start(&why);
  ASSERT_TRUE(x) << why;
  ASSERT_TRUE(x->SetRoot(kRoot.r, kRoot.g, kRoot.b));
  if (compositor) {
    ASSERT_TRUE(x->StartCompositor(&why)) << why;
  }
  ::setenv("DISPLAY", x->Display().c_str(), 1);
  const std::string shots = testsupport::ArtefactsDir();

  bool bodyRan = false;
  auto bodyEnded = std::chrono::steady_clock::now();
  auto ran = launcherui::Run([&] {
    bodyRan = true;
    launcherui::Window& w = launcherui::Open();
    auto g = x->FindWindow("Temberyl", 5s);
    ASSERT_TRUE(g) << "the window is mapped under its title";
    EXPECT_EQ(g->width, kWidth);
    EXPECT_EQ(g->height, kHeight);

    const std::string mode = compositor ? "-composited" : "";
    auto before = x->Screenshot(shots + "/bridge-before-first-frame" + mode + ".png");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->At(g->x + kWidth / 2, g->y + kHeight / 2), kRoot)
        << "nothing of the window shows before the first frame";

    std::vector<std::uint8_t> frame = TestFrame();
    ASSERT_TRUE(w.Draw({frame.data(), frame.size(), kWidth, kHeight}));
    std::optional<Shot> shot;
    for (int i = 0; i < 50; ++i) {
      shot = x->Screenshot(shots + "/bridge-transparency" + mode + ".png");
      if (shot && shot->At(g->x + kWidth / 2, g->y + kHeight / 2) == kDisc) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shot);
    struct Probe {
      const char* what;
      int x, y;
      Shot::Pixel want;
    };
    // With a compositor partly transparent pixels blend over the desktop: premultiplied colour
    // plus the desktop times what is left of alpha. Without one the shape keeps what is at least
    // half covered, at full colour, and the desktop shows elsewhere.
    auto over = [](int premultiplied, int alpha, int desktop) {
      return premultiplied + (255 - alpha) * desktop / 255;
    };
    const Shot::Pixel half = compositor ? Shot::Pixel{over(100, 128, kRoot.r),
                                                      over(0, 128, kRoot.g), over(0, 128, kRoot.b)}
                                        : Shot::Pixel{199, 0, 0};
    const Shot::Pixel quarter =
        compositor ? Shot::Pixel{over(50, 64, kRoot.r), over(0, 64, kRoot.g), over(0, 64, kRoot.b)}
                   : kRoot;
    const Probe probes[] = {
        {"disc centre", kWidth / 2, kHeight / 2, kDisc},
        {"disc edge inside", kWidth / 2 + 148, kHeight / 2, kDisc},
        {"top left corner", 2, 2, kRoot},
        {"bottom right corner", kWidth - 3, kHeight - 3, kRoot},
        {"just outside the disc", kWidth / 2 + 155, kHeight / 2, kRoot},
        {"half-transparent square", 75, 75, half},
        {"quarter-transparent square", 175, 75, quarter},
    };
    for (const Probe& p : probes)
      EXPECT_TRUE(Near(shot->At(g->x + p.x, g->y + p.y), p.want)) << p.what;

    // Clicks reach the window only where the art is at least half there.
    ASSERT_TRUE(x->Click(g->x + 175, g->y + 75));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(w.Poll().Click) << "a click on a faint pixel goes to the desktop";

    // Input: position relative to the window, a click latched until polled, Escape as close.
    ASSERT_TRUE(x->Click(g->x + 480, g->y + 300));
    launcherui::Event e = PollUntil(w, [](const launcherui::Event& ev) { return ev.Click; });
    EXPECT_TRUE(e.Click);
    EXPECT_EQ(e.X, 480);
    EXPECT_EQ(e.Y, 300);
    EXPECT_FALSE(w.Poll().Click) << "a click is reported once";

    ASSERT_TRUE(x->MoveTo(g->x - 40, g->y + 10));
    e = PollUntil(w, [](const launcherui::Event& ev) { return ev.X < 0; });
    EXPECT_EQ(e.X, -40) << "positions outside the window are not clamped";

    ASSERT_TRUE(x->MoveTo(g->x + kWidth / 2, g->y + kHeight / 2));
    EXPECT_FALSE(w.Poll().Close);
    ASSERT_TRUE(x->Key("Escape"));
    e = PollUntil(w, [](const launcherui::Event& ev) { return ev.Close; });
    EXPECT_TRUE(e.Close);
    EXPECT_TRUE(w.Poll().Close) << "close stays set";
    bodyEnded = std::chrono::steady_clock::now();
  });
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().Text());
  EXPECT_TRUE(bodyRan);
  ::unsetenv("DISPLAY");
  // The loop ends on the update tick after the body returned, not at some later event.
  EXPECT_LT(std::chrono::steady_clock::now() - bodyEnded, 1s);
}

TEST(WindowBridgeCloseTest, SystemCloseRequestIsReportedNotObeyed) {
  std::string why;
  auto x = testsupport::Xvfb::Start(&why);
  ASSERT_TRUE(x) << why;
  ::setenv("DISPLAY", x->Display().c_str(), 1);
  auto ran = launcherui::Run([&] {
    launcherui::Window& w = launcherui::Open();
    ASSERT_TRUE(x->FindWindow("Temberyl", 5s));
    EXPECT_FALSE(w.Poll().Close) << "a fresh run starts without the last run's close";
    ASSERT_TRUE(x->AskToClose("Temberyl"));
    launcherui::Event e = PollUntil(w, [](const launcherui::Event& ev) { return ev.Close; });
    EXPECT_TRUE(e.Close);
    EXPECT_TRUE(x->FindWindow("Temberyl", 0s)) << "the window stays until the body returns";
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(w.Poll().Close) << "close stays set";
  });
  EXPECT_TRUE(ran);
  ::unsetenv("DISPLAY");
}

TEST(WindowBridgeCloseTest, WithoutADisplayTheBodyNeverRuns) {
  ::setenv("DISPLAY", ":no-such-display", 1);
  bool bodyRan = false;
  auto ran = launcherui::Run([&] { bodyRan = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(bodyRan);
  ::unsetenv("DISPLAY");
}

}  // namespace
