#pragma once
// Stand-ins for the window and the clock, so the loop and the error screen run in tests without
// a display and without waiting.

#include <functional>
#include <vector>

#include "cmd/launcher/ticker.h"
#include "internal/base/thread_annotations.h"
#include "internal/launcherui/window.h"

namespace launcher::testing {

// A clock whose sleeps jump straight to their end.
class FakeClock final : public LoopClock {
 public:
  time_point Now() override {
    base::MutexLock lock(mu_);
    return now_;
  }
  void SleepUntil(time_point t) override {
    base::MutexLock lock(mu_);
    if (t > now_) now_ = t;
  }
  duration Elapsed() {
    base::MutexLock lock(mu_);
    return now_ - start_;
  }

 private:
  base::Mutex mu_;
  const time_point start_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  time_point now_ GUARDED_BY(mu_) = start_;
};

// A window that answers each Poll from a script (called with the poll's index, counting from 0)
// and keeps every frame handed to it.
class FakeWindow final : public launcherui::Window {
 public:
  std::function<launcherui::Event(int poll)> script = [](int) { return launcherui::Event{}; };
  // Draw fails from this frame on (counting from 0); -1 for never.
  int failFrom = -1;

  void Close() override { ++closes; }
  base::Status Draw(const launcherui::ImageView& frame) override {
    frames.emplace_back(frame.pixels, frame.pixels + frame.size);
    drawnAtPoll.push_back(polls - 1);
    if (failFrom >= 0 && static_cast<int>(frames.size()) > failFrom) {
      return base::Fail("frame lost");
    }
    return {};
  }
  launcherui::Event Poll() override { return script(polls++); }

  int polls = 0;
  int closes = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<int> drawnAtPoll;  // the poll each frame followed (-1: before any poll)
};

}  // namespace launcher::testing
