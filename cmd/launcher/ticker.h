#pragma once

#include <chrono>

namespace launcher {

// Time as the interactive loop and the error screen see it. Tests pass a clock of their own
// whose sleeps return at once, so a loop runs without waiting or a display.
class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~LoopClock() = default;
  virtual time_point Now() = 0;
  virtual void SleepUntil(time_point t) = 0;
  void Sleep(duration d) { SleepUntil(Now() + d); }
};

// The steady clock and real sleeps.
LoopClock& SystemClock();

// A periodic ticker on a LoopClock. Wait returns at the next tick; when the caller was busy past
// one or more ticks, exactly one of them is still pending (Wait returns at once) and the others
// are dropped, so a slow tick never causes a burst.
class Ticker {
 public:
  Ticker(LoopClock& clock, LoopClock::duration period);
  void Wait();

 private:
  LoopClock& clock_;
  LoopClock::duration period_;
  LoopClock::time_point next_;
};

}  // namespace launcher
