/*
 * Checks the window run from its small rules up to the whole loop. Table tests cover the
 * play-button decision and the repaint comparison, one test covers the ticker, and the fixture
 * then runs RunWindow on a fake window and clock. A window script gets the poll's index, counted
 * from 0, and returns that tick's event, so a test steers the run by poll number. The fixture's
 * pass runs on a real thread and shares the status record and a few atomics with the loop's
 * thread. Scripts call WaitIdle where the next event has to meet a finished pass.
 */
#include "cmd/launcher/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/launcher/test_window.h"
#include "internal/screen/art.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcherui::Event;
using testing::FakeClock;
using testing::FakeWindow;

constexpr Event kClickOnPlay{
    .X = screen::playButtonCenter.X, .Y = screen::playButtonCenter.Y, .Click = true, .Down = true};

// A fresh record counts as a pass still running, so Ready() and Failed() have to clear busy
// themselves.
screen::status Running() { return screen::status{}; }
screen::status Ready() {
  screen::status s;
  s.busy = false;
  s.ready = true;
  return s;
}
screen::status Failed() {
  screen::status s;
  s.busy = false;
  s.err = base::Error("manifest checksum mismatch");
  return s;
}

// Each row presses, or merely holds, the button against one status. Check-only mode never hands
// off: a ready record there leads to another pass, while a running one ignores the press in both
// modes.
TEST(PlayActionTest, FollowsTheStatusAndTheMode) {
  struct Case {
    const char* name;
    Event ev;
    screen::status st;
    bool checkOnly;
    PlayAction want;
  };
  // The pair offButton and onEdge pins the button's right border: 83 from the centre still counts
  // as on it, 84 does not.
  const Event offButton{
      .X = screen::playButtonCenter.X + 84, .Y = screen::playButtonCenter.Y, .Click = true};
  const Event onEdge{
      .X = screen::playButtonCenter.X + 83, .Y = screen::playButtonCenter.Y, .Click = true};
  const Event heldNoClick{
      .X = screen::playButtonCenter.X, .Y = screen::playButtonCenter.Y, .Down = true};
  const Case cases[] = {
      {"running", kClickOnPlay, Running(), false, PlayAction::kNone},
      {"running, check-only", kClickOnPlay, Running(), true, PlayAction::kNone},
      {"ready", kClickOnPlay, Ready(), false, PlayAction::kHandOff},
      {"ready, check-only verifies again", kClickOnPlay, Ready(), true, PlayAction::kNewPass},
      {"failed retries", kClickOnPlay, Failed(), false, PlayAction::kNewPass},
      {"failed, check-only retries", kClickOnPlay, Failed(), true, PlayAction::kNewPass},
      {"beside the button", offButton, Ready(), false, PlayAction::kNone},
      {"on the button's edge", onEdge, Ready(), false, PlayAction::kHandOff},
      {"held without a new press", heldNoClick, Ready(), false, PlayAction::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(PlayActionFor(c.ev, c.st, c.checkOnly), c.want) << c.name;
}

// Each row applies one change to a copy of the painted state and asks whether it must be painted
// again. Rows that expect a repaint for a change use a zero delay, so the one-second rule cannot
// be what triggers them.
TEST(RepaintTest, AnyVisibleChangeOrASecondRepaints) {
  const LoopClock::time_point t0{};
  screen::status base = Failed();
  const Event ev{.X = 10, .Y = 20};
  const LastPaint last{VisibleState(base, "en", ev), t0};
  struct Case {
    const char* name;
    std::function<void(screen::status&, std::string&, Event&)> change;
    LoopClock::duration after;
    bool want;
  };
  // The time limit is strict: 1 s after the last paint is still too early, one nanosecond more is
  // enough.
  const Case cases[] = {
      {"nothing changed", [](screen::status&, std::string&, Event&) {}, 500ms, false},
      {"exactly one second", [](screen::status&, std::string&, Event&) {}, 1s, false},
      {"more than a second", [](screen::status&, std::string&, Event&) {}, 1s + 1ns, true},
      {"phase", [](screen::status& s, std::string&, Event&) { s.progress.Phase = "downloading"; },
       0s, true},
      {"file", [](screen::status& s, std::string&, Event&) { s.progress.File = "a/b"; }, 0s, true},
      {"done", [](screen::status& s, std::string&, Event&) { s.progress.Done = 1; }, 0s, true},
      {"total", [](screen::status& s, std::string&, Event&) { s.progress.Total = 9; }, 0s, true},
      {"busy", [](screen::status& s, std::string&, Event&) { s.busy = true; }, 0s, true},
      {"ready", [](screen::status& s, std::string&, Event&) { s.ready = true; }, 0s, true},
      {"error text", [](screen::status& s, std::string&, Event&) { s.err = base::Error("other"); },
       0s, true},
      {"no error", [](screen::status& s, std::string&, Event&) { s.err.reset(); }, 0s, true},
      {"an empty error text is not no error",
       [](screen::status& s, std::string&, Event&) { s.err = base::Error(""); }, 0s, true},
      {"same error text, new value",
       [](screen::status& s, std::string&, Event&) {
         // A new Error object with the text already on screen; the comparison goes by text, so a
         // retry that fails in the same way causes no repaint by itself.
         s.err = base::Error("manifest checksum mismatch");
       },
       0s, false},
      {"language", [](screen::status&, std::string& l, Event&) { l = "br"; }, 0s, true},
      {"pointer x", [](screen::status&, std::string&, Event& e) { e.X = 11; }, 0s, true},
      {"pointer y", [](screen::status&, std::string&, Event& e) { e.Y = 21; }, 0s, true},
      {"button held", [](screen::status&, std::string&, Event& e) { e.Down = true; }, 0s, true},
      {"a click alone", [](screen::status&, std::string&, Event& e) { e.Click = true; }, 0s, false},
      {"close alone", [](screen::status&, std::string&, Event& e) { e.Close = true; }, 0s, false},
      {"messages are not compared",
       [](screen::status& s, std::string&, Event&) { s.messages = {"maintenance"}; }, 0s, false},
  };
  for (const Case& c : cases) {
    screen::status s = base;
    std::string lang = "en";
    Event e = ev;
    c.change(s, lang, e);
    EXPECT_EQ(NeedsRepaint(last, VisibleState(s, lang, e), t0 + c.after), c.want) << c.name;
  }
  // State and time equal those of the last paint, so only the missing LastPaint can ask for this
  // one.
  EXPECT_TRUE(NeedsRepaint(std::nullopt, VisibleState(base, "en", ev), t0)) << "first tick";
}

// Ticks fall on multiples of 50 ms from the ticker's creation, not 50 ms after each piece of work.
// After 20 ms of work the next Wait therefore takes only 30 ms and ends at 100.
TEST(TickerTest, KeepsItsPhaseAndDropsMissedTicks) {
  FakeClock clock;
  const auto t0 = clock.Now();
  Ticker t(clock, 50ms);
  t.Wait();
  EXPECT_EQ(clock.Now() - t0, 50ms);
  clock.SleepUntil(clock.Now() + 20ms);  // a short tick's work
  t.Wait();
  EXPECT_EQ(clock.Now() - t0, 100ms);
  clock.SleepUntil(clock.Now() + 175ms);  // work past three ticks: 150, 200 and 250
  t.Wait();
  EXPECT_EQ(clock.Now() - t0, 275ms) << "one missed tick is pending";
  t.Wait();
  EXPECT_EQ(clock.Now() - t0, 300ms) << "the rest were dropped; the schedule keeps its phase";
}

// A window run on fakes, with update passes that a test scripts.
class RunWindowTest : public ::testing::Test {
 protected:
  // The pass: marks the record running, waits for `release` (or the run's cancellation), then
  // stores `outcome`.
  void Pass() {
    // A pass that overlapped another would get 2 here, which is what maxConcurrent_ exists to
    // show.
    int now = ++concurrent_;
    maxConcurrent_ = std::max(maxConcurrent_.load(), now);
    ++passes_;
    // Ready and err are cleared along with setting busy, so a retry does not go on showing the
    // previous pass's result.
    st_.Update([](screen::status& s) {
      s.busy = true;
      s.ready = false;
      s.err.reset();
    });
    while (!release_.load() && !ctx_.Done()) std::this_thread::sleep_for(1ms);
    cancelledSeen_ = ctx_.Done();
    // Busy drops in the same Update that stores the result, because WaitIdle returns on busy alone
    // and the loop's next decision reads err and ready.
    st_.Update([&](screen::status& s) {
      s.busy = false;
      s.err = outcome_;
      s.ready = !outcome_;
    });
    --concurrent_;
    // Set last, so a test that sees it true knows the pass has nothing left to do.
    ended_ = true;
  }
  // Blocks the loop's thread until the running pass has stored its outcome.
  void WaitIdle() {
    while (st_.Copy().busy) std::this_thread::sleep_for(1ms);
  }

  // The result points into the fixture and holds a copy of ctx_ taken now. A test that replaces
  // ctx_ must call this again, or the run and Pass() would watch different contexts.
  WindowRun Inputs() {
    return {
        .lang = "en",
        .checkOnly = false,
        .limit = 0s,
        .st = &st_,
        .ctx = ctx_,
        .window = &window_,
        .clock = &clock_,
        .pass = [this] { Pass(); },
        .writeLocation = [this] { return location_; },
        .handOff = [this] { return ++handOffs_, handOffResult_; },
    };
  }

  SharedStatus st_;
  base::Context ctx_ = base::Context::WithCancel(base::Context::Background());
  FakeWindow window_;
  FakeClock clock_;
  // True lets a pass finish at once; a test sets it false to hold the pass until it is released or
  // cancelled.
  std::atomic<bool> release_{true};
  // No value means the pass succeeds. The pass's thread reads this without a lock, so tests set it
  // before RunWindow starts.
  std::optional<base::Error> outcome_;
  std::atomic<int> passes_{0}, concurrent_{0}, maxConcurrent_{0};
  std::atomic<bool> cancelledSeen_{false}, ended_{false};
  base::Status location_;
  base::Status handOffResult_;
  int handOffs_ = 0;
};

// Polls 0 to 2 leave the window open and poll 3 closes it, hence four polls. As release_ stays
// false, cancellation is the pass's only way out.
TEST_F(RunWindowTest, CloseEndsTheRunAfterTheRunningPassStopped) {
  release_ = false;  // a slow pass that only ends when cancelled
  window_.script = [](int poll) { return Event{.Close = poll >= 3}; };
  auto r = RunWindow(Inputs());
  EXPECT_TRUE(r);
  EXPECT_TRUE(ended_) << "the run waits for its worker";
  EXPECT_TRUE(cancelledSeen_) << "the worker was stopped by the run's cancellation";
  EXPECT_EQ(window_.polls, 4);
  EXPECT_EQ(window_.closes, 1);
}

// The button goes down at poll 0, is held at 1 and comes up at 2. Acting on the press would end
// the run after one poll instead of three.
TEST_F(RunWindowTest, CloseButtonActsOnRelease) {
  const Event over{.X = screen::closeButtonRect.X0 + 3, .Y = screen::closeButtonRect.Y0 + 3};
  const std::vector<Event> script = {
      Event{.X = over.X, .Y = over.Y, .Click = true, .Down = true},
      Event{.X = over.X, .Y = over.Y, .Down = true},
      Event{.X = over.X, .Y = over.Y},
  };
  window_.script = [&](int poll) { return script[static_cast<std::size_t>(std::min(poll, 2))]; };
  EXPECT_TRUE(RunWindow(Inputs()));
  EXPECT_EQ(window_.polls, 3);
}

TEST_F(RunWindowTest, DurationLimitEndsAtTheFirstTickPastIt) {
  auto in = Inputs();
  in.limit = 2s;
  EXPECT_TRUE(RunWindow(in));
  // The tick at exactly 2000 ms is not yet past the limit, so the run ends one period later.
  EXPECT_EQ(clock_.Elapsed(), 2050ms);
  // A still pointer and an unchanged status: a paint at the start, then about one a second.
  EXPECT_LE(window_.frames.size(), 4u);
  // The pass finishes on a real thread, so the tick that paints its result varies; the frame count
  // is therefore checked as a range.
  EXPECT_GE(window_.frames.size(), 2u);
}

TEST_F(RunWindowTest, StillScreenRepaintsOnceASecond) {
  auto in = Inputs();
  // Long enough for two timed repaints; a third would fall due at 3150 ms, after the run has
  // ended.
  in.limit = 3s;
  window_.script = [this](int poll) {
    if (poll == 0) WaitIdle();  // the status stays unchanged from the first tick on
    return Event{.X = 5, .Y = 5};
  };
  EXPECT_TRUE(RunWindow(in));
  // Ticks every 50 ms; paints at 0 and whenever more than a second passed: 1050 and 2100 ms.
  EXPECT_EQ(window_.drawnAtPoll, (std::vector<int>{0, 21, 42}));
}

// Presses come at polls 1 and 3. A ready client is handed off at the first, which ends the run
// after one pass; the other two rows start a pass per press on top of the initial one, making
// three.
TEST_F(RunWindowTest, PlayButtonFollowsTheStatus) {
  struct Case {
    const char* name;
    bool checkOnly;
    std::optional<base::Error> outcome;
    int wantPasses, wantHandOffs;
  };
  const Case cases[] = {
      {"ready: the client starts", false, std::nullopt, 1, 1},
      {"check-only: verified again on each click", true, std::nullopt, 3, 0},
      {"failed: each click retries", false, base::Error("no route to host"), 3, 0},
  };
  for (const Case& c : cases) {
    // The previous row's run cancelled its context on the way out, so each row needs a new one.
    ctx_ = base::Context::WithCancel(base::Context::Background());
    passes_ = 0;
    handOffs_ = 0;
    st_.Update([](screen::status& s) { s = screen::status{}; });
    outcome_ = c.outcome;
    // Two clicks on play, each after the previous pass ended, then a close.
    window_ = FakeWindow();
    window_.script = [this](int poll) {
      if (poll == 1 || poll == 3) {
        WaitIdle();
        return kClickOnPlay;
      }
      return Event{.Close = poll >= 5};
    };
    auto in = Inputs();
    in.checkOnly = c.checkOnly;
    EXPECT_TRUE(RunWindow(in)) << c.name;
    EXPECT_EQ(passes_, c.wantPasses) << c.name;
    EXPECT_EQ(handOffs_, c.wantHandOffs) << c.name;
  }
}

TEST_F(RunWindowTest, ClicksWhileBusyNeverStartASecondPass) {
  release_ = false;
  window_.script = [this](int poll) {
    // Until this poll the first pass is held, so the twenty presses before it all meet a busy
    // record.
    if (poll == 20) release_ = true;
    // Makes sure that the press at poll 21 meets a stored failure, so at least one retry follows.
    // How many more fit in before poll 40 depends on thread timing, hence the lower bound on
    // passes_.
    if (poll == 21) WaitIdle();
    return poll < 40 ? kClickOnPlay : Event{.Close = true};
  };
  outcome_ = base::Error("timeout");
  EXPECT_TRUE(RunWindow(Inputs()));
  EXPECT_EQ(maxConcurrent_, 1);
  EXPECT_GE(passes_, 2) << "clicks after the failure retried";
}

// The press at poll 1 meets a ready record, and the failed hand-off ends the run rather than
// leaving the window open for another try.
TEST_F(RunWindowTest, HandOffResultIsTheRunsResult) {
  handOffResult_ = base::Fail("quarrowen-client: Permission denied");
  window_.script = [this](int poll) {
    if (poll == 1) WaitIdle();
    return poll >= 1 ? kClickOnPlay : Event{};
  };
  auto r = RunWindow(Inputs());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "quarrowen-client: Permission denied");
  EXPECT_EQ(handOffs_, 1);
  EXPECT_TRUE(ctx_.Done()) << "the run's context is cancelled on the way out";
}

// The location file is written before the first pass and the first poll, so a failure there leaves
// both counts at zero, yet the window is still closed once.
TEST_F(RunWindowTest, LocationFileFailureEndsBeforeAnyPass) {
  location_ = base::Fail("open .launcher-location: Permission denied");
  auto r = RunWindow(Inputs());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open .launcher-location: Permission denied");
  EXPECT_EQ(passes_, 0);
  EXPECT_EQ(window_.polls, 0);
  EXPECT_EQ(window_.closes, 1);
}

// The moving pointer makes polls 0, 1 and 2 each paint. failFrom counts from 0, so the third Draw
// fails, and the fake records that frame too.
TEST_F(RunWindowTest, DrawFailureEndsTheRunWithItsError) {
  window_.failFrom = 2;
  window_.script = [](int poll) { return Event{.X = poll, .Y = 1}; };  // every tick repaints
  auto r = RunWindow(Inputs());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "frame lost");
  EXPECT_EQ(window_.frames.size(), 3u);
}

// The click must change the language before the same tick's paint, so frame 1 belongs to poll 1.
// The closing poll ends the run without painting.
TEST_F(RunWindowTest, FlagClickRepaintsInThatLanguageInTheSameTick) {
  const screen::Rect br = screen::languageButtonRects[2].Area;
  const Event click{.X = br.X0 + 5, .Y = br.Y0 + 5, .Click = true, .Down = true};
  window_.script = [&](int poll) {
    if (poll == 0) WaitIdle();
    if (poll == 1) return click;
    return Event{.Close = poll >= 2};
  };
  ASSERT_TRUE(RunWindow(Inputs()));
  ASSERT_EQ(window_.drawnAtPoll, (std::vector<int>{0, 1}));

  // The expected frame is painted by the real art code from the same event and the finished pass's
  // status, so the two can be compared byte for byte.
  auto want = screen::loadArt("br");
  ASSERT_TRUE(want);
  (*want)->paint(click, "br", st_.Copy());
  const auto& canvas = (*want)->canvas;
  EXPECT_TRUE(window_.frames[1] ==
              std::vector<std::uint8_t>(canvas.Data(), canvas.Data() + canvas.Bytes().size()))
      << "the second frame is the Portuguese screen";
}

}  // namespace
}  // namespace launcher
