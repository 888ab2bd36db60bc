// The window bridge on a real X server: transparency outside the frame's outline, input
// sampling and the end of the loop once the body returns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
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

// Transparent canvas with an opaque disc in the middle and a half-transparent square near the
// top left corner (premultiplied, so its colour values are already halved).
std::vector<std::uint8_t> testFrame() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      int dx = x - kWidth / 2, dy = y - kHeight / 2;
      if (dx * dx + dy * dy <= 150 * 150) {
        p[0] = kDisc.r, p[1] = kDisc.g, p[2] = kDisc.b, p[3] = 255;
      } else if (x >= 50 && x < 100 && y >= 50 && y < 100) {
        p[0] = 100, p[3] = 128;
      }
    }
  }
  return px;
}

// Polls until `want` holds for an event, for up to two seconds.
template <class F>
launcherui::Event pollUntil(launcherui::Window& w, F want) {
  launcherui::Event e;
  for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
    e = w.Poll();
    if (want(e)) break;
    std::this_thread::sleep_for(20ms);
  }
  return e;
}

TEST(WindowBridgeTest, ShowsFramesTransparentlyAndReportsInput) {
  std::string why;
  auto x = testsupport::Xvfb::Start(&why);
  ASSERT_TRUE(x) << why;
  ASSERT_TRUE(x->SetRoot(kRoot.r, kRoot.g, kRoot.b));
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

    auto before = x->Screenshot(shots + "/bridge-before-first-frame.png");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->At(g->x + kWidth / 2, g->y + kHeight / 2), kRoot)
        << "nothing of the window shows before the first frame";

    std::vector<std::uint8_t> frame = testFrame();
    ASSERT_TRUE(w.Draw({frame.data(), frame.size(), kWidth, kHeight}));
    std::optional<Shot> shot;
    for (int i = 0; i < 50; ++i) {
      shot = x->Screenshot(shots + "/bridge-transparency.png");
      if (shot && shot->At(g->x + kWidth / 2, g->y + kHeight / 2) == kDisc) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shot);
    struct Probe {
      const char* what;
      int x, y;
      Shot::Pixel want;
    };
    const Probe probes[] = {
        {"disc centre", kWidth / 2, kHeight / 2, kDisc},
        {"disc edge inside", kWidth / 2 + 148, kHeight / 2, kDisc},
        {"top left corner", 2, 2, kRoot},
        {"bottom right corner", kWidth - 3, kHeight - 3, kRoot},
        {"just outside the disc", kWidth / 2 + 155, kHeight / 2, kRoot},
        {"half-transparent square over black", 75, 75, {100, 0, 0}},
    };
    for (const Probe& p : probes) EXPECT_EQ(shot->At(g->x + p.x, g->y + p.y), p.want) << p.what;

    // Input: position relative to the window, a click latched until polled, Escape as close.
    ASSERT_TRUE(x->Click(g->x + 480, g->y + 300));
    launcherui::Event e = pollUntil(w, [](const launcherui::Event& e) { return e.Click; });
    EXPECT_TRUE(e.Click);
    EXPECT_EQ(e.X, 480);
    EXPECT_EQ(e.Y, 300);
    EXPECT_FALSE(w.Poll().Click) << "a click is reported once";

    ASSERT_TRUE(x->MoveTo(g->x - 40, g->y + 10));
    e = pollUntil(w, [](const launcherui::Event& e) { return e.X < 0; });
    EXPECT_EQ(e.X, -40) << "positions outside the window are not clamped";

    ASSERT_TRUE(x->MoveTo(g->x + kWidth / 2, g->y + kHeight / 2));
    EXPECT_FALSE(w.Poll().Close);
    ASSERT_TRUE(x->Key("Escape"));
    e = pollUntil(w, [](const launcherui::Event& e) { return e.Close; });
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

TEST(WindowBridgeTest, SystemCloseRequestIsReportedNotObeyed) {
  std::string why;
  auto x = testsupport::Xvfb::Start(&why);
  ASSERT_TRUE(x) << why;
  ::setenv("DISPLAY", x->Display().c_str(), 1);
  auto ran = launcherui::Run([&] {
    launcherui::Window& w = launcherui::Open();
    ASSERT_TRUE(x->FindWindow("Temberyl", 5s));
    EXPECT_FALSE(w.Poll().Close) << "a fresh run starts without the last run's close";
    ASSERT_TRUE(x->AskToClose("Temberyl"));
    launcherui::Event e = pollUntil(w, [](const launcherui::Event& e) { return e.Close; });
    EXPECT_TRUE(e.Close);
    EXPECT_TRUE(x->FindWindow("Temberyl", 0s)) << "the window stays until the body returns";
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(w.Poll().Close) << "close stays set";
  });
  EXPECT_TRUE(ran);
  ::unsetenv("DISPLAY");
}

TEST(WindowBridgeTest, WithoutADisplayTheBodyNeverRuns) {
  ::setenv("DISPLAY", ":no-such-display", 1);
  bool bodyRan = false;
  auto ran = launcherui::Run([&] { bodyRan = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(bodyRan);
  ::unsetenv("DISPLAY");
}

}  // namespace
