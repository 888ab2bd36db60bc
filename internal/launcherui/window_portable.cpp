#include <chrono>
#include <thread>
#include <vector>

#include "internal/base/log.h"
#include "internal/launcherui/portable.h"
#include "internal/launcherui/sdl_screen.h"
#include "internal/launcherui/window.h"

namespace launcherui {
namespace {

// The update step runs at this fixed rate; each displayed frame follows one update.
constexpr auto kTick = std::chrono::nanoseconds(1'000'000'000 / 60);

portable& State() {
  static portable p;
  return p;
}

class portableWindow final : public Window {
 public:
  explicit portableWindow(portable& p) : p_(p) {}
  void Close() override {}
  base::Status Draw(const ImageView& frame) override {
    p_.Handover(frame);
    return {};
  }
  Event Poll() override { return p_.Poll(); }

 private:
  portable& p_;
};

void Loop(SdlScreen& screen, portable& p) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  std::vector<std::uint8_t> frame;  // the loop's own copy, allocated once
  int width = 0, height = 0;
  while (p.Update(screen.Sample())) {
    if (p.TakeFrame(frame, &width, &height)) screen.Upload(frame, width, height);
    screen.Present();
    next += kTick;
    Clock::time_point now = Clock::now();
    // After a stall, start afresh instead of running a burst of late updates.
    if (now > next + kTick) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

Window& Open() {
  static portableWindow window(State());
  return window;
}

base::Status Run(std::function<void()> body) {
  portable& p = State();
  p.Reset();
  auto screen = SdlScreen::Open();
  if (!screen) {
    base::LogLine(screen.error().Text());
    return std::unexpected(screen.error());
  }
  // The body may end the process itself (after an error screen); otherwise the loop ends on
  // the update tick after it returns, and the thread is joined below.
  std::thread task([&p, body = std::move(body)] {
    body();
    p.MarkDone();
  });
  Loop(**screen, p);
  task.join();
  return {};
}

}  // namespace launcherui
