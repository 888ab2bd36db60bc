/*
 * Runs the error screen against a scripted window and a fake clock, so that frames, polls and
 * elapsed time can be checked exactly. A script maps the poll number, counted from 0, to the event
 * returned by that poll. Expected pictures come from painting the same event on freshly loaded art
 * and are compared byte for byte.
 */
#include "cmd/launcher/error_screen.h"

#include <gtest/gtest.h>

#include "cmd/launcher/test_window.h"
#include "internal/screen/art.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcherui::Event;
using testing::FakeClock;
using testing::FakeWindow;

const base::Error kErr("the directory is in use by another launcher");

// The picture the screen must show: the launcher screen for a record holding only the error.
std::vector<std::uint8_t> ExpectedFrame(const Event& ev, const std::string& lang) {
  auto art = screen::loadArt(lang);
  if (!art) return {};
  screen::status only;
  only.progress.Phase.clear();
  only.busy = false;
  only.err = kErr;
  (*art)->paint(ev, lang, only);
  const screen::Image& c = (*art)->canvas;
  return {c.Data(), c.Data() + c.Bytes().size()};
}

TEST(ErrorScreenTest, PaintsTheErrorAndRepaintsOnlyOnInput) {
  FakeWindow w;
  FakeClock clock;
  const Event hover{.X = 300, .Y = 300};
  w.script = [&](int poll) {
    if (poll < 10) return Event{};  // still: no repaint
    if (poll < 20) return hover;    // moved once: one repaint
    return Event{.X = 300, .Y = 300, .Close = true};
  };
  ShowErrorOn(w, clock, kErr, "en", 0s);
  // The -1 stands for the draw made before the first poll; 10 is the first poll at which the
  // script returns hover.
  EXPECT_EQ(w.drawnAtPoll, (std::vector<int>{-1, 10})) << "first paint, then the move";
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_TRUE(w.frames[0] == ExpectedFrame(Event{}, "en"));
  EXPECT_TRUE(w.frames[1] == ExpectedFrame(hover, "en"));
  // Polls 0 to 19 are each followed by one sleep and poll 20 closes, which makes 20 periods.
  EXPECT_EQ(clock.Elapsed(), 20 * kErrorPollPeriod) << "it sleeps between polls";
  EXPECT_EQ(w.closes, 1);
}

TEST(ErrorScreenTest, EndsOnCloseOrTheDurationLimit) {
  const Event overClose{.X = screen::closeButtonRect.X0 + 2, .Y = screen::closeButtonRect.Y0 + 2};
  struct Case {
    const char* name;
    std::function<Event(int)> script;
    std::chrono::nanoseconds limit;
    int wantPolls;
  };
  const Case cases[] = {
      {"a pending close request, at the first poll", [](int) { return Event{.Close = true}; }, 0s,
       1},
      {"press and release over the close button",
       [&](int poll) {
         // Pressed at poll 3, held at 4 and released at 5. The release completes the gesture, and
         // poll 5 is the sixth.
         Event e = overClose;
         e.Click = poll == 3;
         e.Down = poll == 3 || poll == 4;
         return e;
       },
       0s, 6},
      {"a press that began elsewhere closes nothing before the limit",
       [&](int poll) {
         // The press lands at (10, 10) on poll 2, the pointer reaches the button on poll 3 and the
         // release follows on poll 5, so only the limit can end this run.
         Event e = poll < 3 ? Event{.X = 10, .Y = 10} : overClose;
         e.Click = poll == 2;
         e.Down = poll >= 2 && poll < 5;
         return e;
       },
       1s, 22},
      // Polls every 50 ms from 0; the one at 1050 ms is the first past the limit.
      {"the duration limit", [](int) { return Event{}; }, 1s, 22},
  };
  for (const Case& c : cases) {
    FakeWindow w;
    FakeClock clock;
    w.script = c.script;
    ShowErrorOn(w, clock, kErr, "es", c.limit);
    EXPECT_EQ(w.polls, c.wantPolls) << c.name;
    EXPECT_GE(w.frames.size(), 1u) << c.name << ": the error is painted before anything closes";
  }
}

TEST(ErrorScreenTest, DrawErrorsAfterTheFirstFrameEndTheScreen) {
  FakeWindow w;
  FakeClock clock;
  w.failFrom = 0;  // the first frame is lost, and so is every later one
  // X is 1 at poll 0, so the first poll already differs from the all-zero event and forces a
  // second draw.
  w.script = [](int poll) { return Event{.X = poll + 1}; };  // a new position every poll
  ShowErrorOn(w, clock, kErr, "br", 0s);
  EXPECT_EQ(w.frames.size(), 2u) << "the first failure is ignored, the second ends the screen";
  EXPECT_EQ(w.polls, 1);
}

TEST(ErrorScreenTest, StartsInTheGivenLanguageAndFlagsSwitchIt) {
  FakeWindow w;
  FakeClock clock;
  const screen::Rect en = screen::languageButtonRects[1].Area;
  const Event click{.X = en.X0 + 4, .Y = en.Y0 + 4, .Click = true, .Down = true};
  w.script = [&](int poll) {
    // Poll 1 keeps the position but drops Click and Down, which counts as a new event and gives
    // the third frame; poll 2 closes.
    return poll == 0 ? click : Event{.X = click.X, .Y = click.Y, .Close = poll > 1};
  };
  ShowErrorOn(w, clock, kErr, "es", 0s);
  ASSERT_EQ(w.frames.size(), 3u);
  EXPECT_TRUE(w.frames[0] == ExpectedFrame(Event{}, "es"));
  EXPECT_TRUE(w.frames[1] == ExpectedFrame(click, "en")) << "the click repaints in English";
}

}  // namespace
}  // namespace launcher
