#include "cmd/launcher/ticker.h"

#include <thread>

namespace launcher {
namespace {

class SteadyClock final : public LoopClock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(time_point t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

LoopClock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

Ticker::Ticker(LoopClock& clock, LoopClock::duration period)
    : clock_(clock), period_(period), next_(clock.Now() + period) {}

void Ticker::Wait() {
  const LoopClock::time_point now = clock_.Now();
  if (now < next_) {
    clock_.SleepUntil(next_);
    next_ += period_;
    return;
  }
  // Late: the tick at next_ is the one pending; every later missed tick is dropped, and the
  // schedule keeps its phase.
  const auto missed = (now - next_) / period_;
  next_ += (missed + 1) * period_;
}

}  // namespace launcher
