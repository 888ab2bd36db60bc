// The launcher's real window under Xvfb, driven with xdotool, against a local release served by
// nginx: the first pass, the play button and the stub client, a flag, Escape during a slow
// pass, the duration limit, the error screen of a locked directory, and how the art's edges look
// over light and dark desktops with and without a compositing manager. Screenshots stay in the
// build folder's artefacts.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cmd/launcher/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/fs/file_lock.h"
#include "internal/launcherui/event.h"
#include "internal/screen/art.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/release_tree.h"
#include "tests/xvfb.h"

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using launcherui::Event;
using ::testing::HasSubstr;

constexpr Shot::Pixel kRoot{40, 90, 60};
// Far from the window, so nothing on the screen shows a hover look.
constexpr int kParkX = 3, kParkY = 3;

// The stub client records whether it could take the directory lock that the launcher had.
const char kClientScript[] =
    "#!/bin/sh\n"
    "if flock -n .temberyl.lock true; then echo unlocked; else echo locked; fi > client-ran\n";

// Pixels of the window that differ from what the canvas shows over the desktop: fully
// transparent canvas pixels show the desktop, opaque ones their colour. Without a compositor the
// window's shape keeps partly transparent pixels of at least half coverage, at full colour (to a
// level, for rounding), and shows the desktop at the others; with one they blend, and the edge
// figures below judge them instead.
int Mismatches(const Shot& shot, const Geometry& g, const screen::Image& canvas,
               Shot::Pixel desktop = kRoot, bool compositor = false) {
  int bad = 0;
  for (int y = 0; y < canvas.Height(); ++y) {
    for (int x = 0; x < canvas.Width(); ++x) {
      const screen::Color c = canvas.At(x, y);
      const Shot::Pixel got = shot.At(g.x + x, g.y + y);
      if (c.A == 0 || c.A == 255) {
        if (!(got == (c.A == 0 ? desktop : Shot::Pixel{c.R, c.G, c.B}))) ++bad;
        continue;
      }
      if (compositor) continue;
      if (c.A < 128) {
        if (!(got == desktop)) ++bad;
        continue;
      }
      const double full[3] = {c.R * 255.0 / c.A, c.G * 255.0 / c.A, c.B * 255.0 / c.A};
      const int shown[3] = {got.r, got.g, got.b};
      for (int k = 0; k < 3; ++k) {
        if (std::abs(shown[k] - std::min(255.0, full[k])) > 1) {
          ++bad;
          break;
        }
      }
    }
  }
  return bad;
}

// How the canvas's partly transparent pixels (the art's anti-aliased outline) show against the
// ideal source-over blend of the canvas with the desktop.
struct EdgeFigures {
  int partial = 0;          // canvas pixels with 0 < alpha < 255
  int within12 = 0;         // shown within 12 levels of the ideal in every channel
  int brightShownDark = 0;  // ideal luminance above 200, shown below 100
  int far = 0;              // shown more than 60 levels of luminance from the ideal
};

double Luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

EdgeFigures Edges(const Shot& shot, const Geometry& g, const screen::Image& canvas,
                  Shot::Pixel desktop) {
  EdgeFigures f;
  for (int y = 0; y < canvas.Height(); ++y) {
    for (int x = 0; x < canvas.Width(); ++x) {
      const screen::Color c = canvas.At(x, y);
      if (c.A == 0 || c.A == 255) continue;
      ++f.partial;
      const double rest = (255.0 - c.A) / 255.0;
      const double ideal[3] = {c.R + rest * desktop.r, c.G + rest * desktop.g,
                               c.B + rest * desktop.b};
      const Shot::Pixel got = shot.At(g.x + x, g.y + y);
      const int shown[3] = {got.r, got.g, got.b};
      bool near = true;
      for (int k = 0; k < 3; ++k) near = near && std::abs(shown[k] - ideal[k]) <= 12;
      f.within12 += near;
      const double want = Luminance(ideal[0], ideal[1], ideal[2]);
      const double seen = Luminance(got.r, got.g, got.b);
      f.brightShownDark += want > 200 && seen < 100;
      f.far += std::abs(seen - want) > 60;
    }
  }
  return f;
}

class WindowE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.Path();
    dir_ = base_ / "game";
    std::string why;
    x_ = Xvfb::Start(&why);
    ASSERT_TRUE(x_) << why;
    ASSERT_TRUE(x_->SetRoot(kRoot.r, kRoot.g, kRoot.b));
    ASSERT_TRUE(x_->MoveTo(kParkX, kParkY));
    shots_ = ArtefactsDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    launcher_.reset();
    server_.reset();
    x_.reset();
  }

  // A release of the stub client and `bigSize` bytes of data, served at `limitRate`.
  void Serve(std::int64_t bigSize, const std::string& limitRate = "") {
    const stdfs::path www = base_ / "www";
    auto entries = WriteRelease((www / "release").string(), "1.0.0",
                                {ReleaseFile{"quarrowen-client", kClientScript, 0, 0, true},
                                 Generated("data/big.bin", bigSize, 7)});
    ASSERT_TRUE(entries) << entries.error().Text();
    for (const auto& e : *entries) total_ += e.Size;
    auto server = Nginx::Start({www.string(), limitRate});
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  void Launch(std::vector<std::string> extra) {
    std::vector<std::string> argv{LAUNCHER_BINARY, "-dir", dir_.string(), "-lang", "en"};
    if (server_) argv.insert(argv.end(), {"-update-url", server_->URL() + "/release/"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> env;
    for (std::string& e : CleanEnvironment()) {
      if (!e.starts_with("DISPLAY=")) env.push_back(std::move(e));
    }
    env.push_back("DISPLAY=" + x_->Display());
    if (server_) env.push_back("SSL_CERT_FILE=" + server_->CAFile());
    auto child =
        Child::Start(argv, env, (base_ / "out.txt").string(), (base_ / "err.txt").string());
    ASSERT_TRUE(child) << child.error().Text();
    launcher_ = std::make_unique<Child>(std::move(*child));
    auto g = x_->FindWindow("Temberyl", 10s);
    ASSERT_TRUE(g) << "no window; stderr: " << ReadAll(base_ / "err.txt");
    window_ = *g;
  }

  // Waits up to `timeout` for the launcher to end; its exit status, or -1 while it runs.
  int WaitExit(std::chrono::seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (launcher_->Ended()) return launcher_->Wait();
    }
    return -1;
  }

  // Screenshots until the window shows `want` over `desktop`, for up to `timeout`; the last
  // mismatch count, and the last screenshot in `*last` when asked.
  int WaitForScreen(const screen::Image& want, const std::string& name,
                    std::chrono::seconds timeout, Shot::Pixel desktop = kRoot,
                    bool compositor = false, std::optional<Shot>* last = nullptr) {
    int bad = -1;
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
      auto shot = x_->Screenshot(shots_ + "-" + name + ".png");
      if (!shot) continue;
      bad = Mismatches(*shot, window_, want, desktop, compositor);
      if (last != nullptr) *last = std::move(shot);
      if (bad == 0) break;
    }
    return bad;
  }

  // The screen as the launcher paints it for `st` in `lang` with the pointer at screen (x, y).
  std::unique_ptr<screen::artSet> Expected(const screen::status& st, const std::string& lang, int x,
                                           int y) {
    auto art = screen::loadArt(lang);
    if (!art) return nullptr;
    (*art)->paint(Event{.X = x - window_.x, .Y = y - window_.y}, lang, st);
    return std::move(*art);
  }

  screen::status Ready() const {
    screen::status st;
    st.progress = {"ready", "", total_, total_};
    st.busy = false;
    st.ready = true;
    st.version = "1.0.0";
    return st;
  }

  bool ClickCanvas(int x, int y) { return x_->Click(window_.x + x, window_.y + y); }

  testsupport::TempDir tmp_;
  stdfs::path base_, dir_;
  std::string shots_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Nginx> server_;
  std::unique_ptr<Child> launcher_;
  Geometry window_;
  std::int64_t total_ = 0;
};

TEST_F(WindowE2ETest, FirstPassThenAFlagThenPlayStartsTheClientUnlocked) {
  ASSERT_NO_FATAL_FAILURE(Serve(300000));
  ASSERT_NO_FATAL_FAILURE(Launch({}));
  auto ready = Expected(Ready(), "en", kParkX, kParkY);
  ASSERT_TRUE(ready);
  EXPECT_EQ(WaitForScreen(ready->canvas, "ready-en", 30s), 0)
      << "the screen says \"Ready to play\" with the full progress bar";
  EXPECT_EQ(ReadAll(dir_ / ".launcher-location"), stdfs::canonical(LAUNCHER_BINARY).string());

  const screen::Rect br = screen::languageButtonRects[2].Area;
  const int fx = (br.X0 + br.X1) / 2, fy = (br.Y0 + br.Y1) / 2;
  ASSERT_TRUE(ClickCanvas(fx, fy));
  auto portuguese = Expected(Ready(), "br", window_.x + fx, window_.y + fy);
  ASSERT_TRUE(portuguese);
  EXPECT_EQ(WaitForScreen(portuguese->canvas, "flag-br", 5s), 0)
      << "a click on a flag repaints in that language";

  ASSERT_TRUE(ClickCanvas(screen::playButtonCenter.X, screen::playButtonCenter.Y));
  EXPECT_EQ(WaitExit(10s), 0) << ReadAll(base_ / "err.txt");
  // The client is started detached; a loaded machine may take a while to run it. Its shell
  // makes the file before it writes the line into it.
  for (int i = 0; i < 400 && ReadAll(dir_ / "client-ran").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadAll(dir_ / "client-ran"), "unlocked\n") << "the client found the directory free";
  EXPECT_EQ(ReadAll(base_ / "err.txt"), "");
}

TEST_F(WindowE2ETest, EscapeDuringASlowPassEndsTheRunWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(Serve(40 << 20, "200k"));
  ASSERT_NO_FATAL_FAILURE(Launch({}));
  // Wait until the download is under way, then ask to close over the window.
  for (int i = 0; i < 200; ++i) {
    bool downloading = false;
    if (stdfs::exists(dir_ / ".downloads")) {
      for (auto& e : stdfs::directory_iterator(dir_ / ".downloads"))
        downloading |= e.file_size() > 0;
    }
    if (downloading) break;
    std::this_thread::sleep_for(50ms);
  }
  (void)x_->Screenshot(shots_ + "-downloading.png");
  ASSERT_TRUE(
      x_->MoveTo(window_.x + screen::playButtonCenter.X, window_.y + screen::playButtonCenter.Y));
  ASSERT_TRUE(x_->Key("Escape"));
  EXPECT_EQ(WaitExit(20s), 0) << ReadAll(base_ / "err.txt");
  EXPECT_FALSE(stdfs::exists(dir_ / "data/big.bin")) << "the pass was stopped, not finished";
  EXPECT_EQ(ReadAll(base_ / "err.txt"), "");
  // The lock went with the run: a new run could take the directory.
  EXPECT_TRUE(fs::Lock(dir_.string()));
}

TEST_F(WindowE2ETest, DurationLimitEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(Serve(1000));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(Launch({"-duration", "2s"}));
  EXPECT_EQ(WaitExit(20s), 0) << ReadAll(base_ / "err.txt");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(WindowE2ETest, LockedDirectoryShowsTheErrorScreenThenExitsOne) {
  auto held = fs::Lock(dir_.string());
  ASSERT_TRUE(held);
  ASSERT_NO_FATAL_FAILURE(Launch({"-update-url", "http://127.0.0.1:9/", "-allow-insecure"}));
  auto shot = x_->Screenshot(shots_ + "-error.png");
  for (int i = 0; i < 50 && shot; ++i) {
    // The first frame follows the window's appearance closely; wait for it.
    if (!(shot->At(window_.x + screen::playButtonCenter.X,
                   window_.y + screen::playButtonCenter.Y) == kRoot)) {
      break;
    }
    std::this_thread::sleep_for(100ms);
    shot = x_->Screenshot(shots_ + "-error.png");
  }
  ASSERT_TRUE(shot);
  EXPECT_EQ(WaitExit(1s), -1) << "the error screen stays until it is closed";

  ASSERT_TRUE(
      x_->MoveTo(window_.x + screen::playButtonCenter.X, window_.y + screen::playButtonCenter.Y));
  ASSERT_TRUE(x_->Key("Escape"));
  EXPECT_EQ(WaitExit(10s), 1);
  const std::string err = ReadAll(base_ / "err.txt");
  ASSERT_GT(err.size(), 21u);
  EXPECT_EQ(err.back(), '\n');
  const std::string text = err.substr(20, err.size() - 21);  // after "YYYY/MM/DD HH:MM:SS "
  EXPECT_THAT(text, HasSubstr("launcher")) << "the lock's message names the other holder";

  // What was on screen is the launcher screen holding only that error.
  screen::status only;
  only.progress.Phase.clear();
  only.busy = false;
  only.err = base::Error(text);
  auto want = Expected(only, "en", kParkX, kParkY);
  ASSERT_TRUE(want);
  EXPECT_EQ(Mismatches(*shot, window_, want->canvas), 0);
}

// The art over a white and a dark desktop. Where a compositing manager runs, partly transparent
// pixels blend with the desktop as drawn; where none runs, the outline needs no blending, so it
// shows neither dark against white nor light against dark. The four screenshots, cropped and
// put together, are the README's picture of the window.
TEST_F(WindowE2ETest, ArtEdgesLookAsDrawnOverLightAndDarkDesktopsWithAndWithoutACompositor) {
  ASSERT_NO_FATAL_FAILURE(Serve(3 << 20));
  struct Desktop {
    const char* name;
    Shot::Pixel colour;
  };
  const Desktop desktops[] = {{"light", {255, 255, 255}}, {"dark", {28, 30, 36}}};
  constexpr int kMargin = 24;
  std::string rows;
  for (const bool compositor : {false, true}) {
    const std::string mode = compositor ? "composited" : "shaped";
    SCOPED_TRACE(mode);
    std::string why;
    if (compositor) {
      ASSERT_TRUE(x_->StartCompositor(&why)) << why;
    }
    dir_ = base_ / ("game-" + mode);
    ASSERT_TRUE(x_->MoveTo(kParkX, kParkY));
    ASSERT_NO_FATAL_FAILURE(Launch({}));
    auto ready = Expected(Ready(), "en", kParkX, kParkY);
    ASSERT_TRUE(ready);
    std::string row;
    for (const Desktop& d : desktops) {
      SCOPED_TRACE(d.name);
      ASSERT_TRUE(x_->SetRoot(d.colour.r, d.colour.g, d.colour.b));
      const std::string name = mode + "-" + d.name;
      std::optional<Shot> shot;
      ASSERT_EQ(WaitForScreen(ready->canvas, name, 30s, d.colour, compositor, &shot), 0)
          << "opaque pixels show as painted, transparent ones the desktop";
      ASSERT_TRUE(shot);
      const EdgeFigures f = Edges(*shot, window_, ready->canvas, d.colour);
      std::printf(
          "%s over %s: %d partly transparent, %d within 12 levels, %d bright shown dark, "
          "%d more than 60 levels of luminance away\n",
          mode.c_str(), d.name, f.partial, f.within12, f.brightShownDark, f.far);
      if (compositor) {
        EXPECT_GE(f.within12, 0.98 * f.partial) << "the edges blend with the desktop";
      } else {
        EXPECT_LE(f.brightShownDark, 200) << "edge pixels that should look light show dark";
        EXPECT_LE(f.far, 6000) << "edge pixels far from how they should look";
      }
      const std::string crop = shots_ + "-" + name + "-window.png";
      char geometry[64];
      std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", window_.width + 2 * kMargin,
                    window_.height + 2 * kMargin, window_.x - kMargin, window_.y - kMargin);
      ASSERT_EQ(x_->Run("convert '" + shots_ + "-" + name + ".png' -crop " + geometry +
                        " +repage '" + crop + "'"),
                0);
      row += " '" + crop + "'";
    }
    rows += " \\(" + row + " +append \\)";
    ASSERT_TRUE(
        x_->MoveTo(window_.x + screen::playButtonCenter.X, window_.y + screen::playButtonCenter.Y));
    ASSERT_TRUE(x_->Key("Escape"));
    EXPECT_EQ(WaitExit(10s), 0);
    EXPECT_EQ(ReadAll(base_ / "err.txt"), "") << "a successful run writes nothing to stderr";
  }
  // Rows: without and with a compositor; columns: light and dark desktop.
  EXPECT_EQ(
      x_->Run("convert" + rows + " -append -resize 50% '" + ArtefactsDir() + "/window-modes.png'"),
      0);
}

}  // namespace
}  // namespace testsupport
