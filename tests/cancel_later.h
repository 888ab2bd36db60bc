#pragma once

#include <chrono>
#include <thread>

#include "internal/base/context.h"

namespace testsupport {

// Cancels a context after a delay, from a thread of its own, to end a call that would otherwise
// wait. The destructor waits for that thread, so a test that returns early cannot leave it
// running.
class CancelLater {
 public:
  CancelLater(base::Context ctx, std::chrono::milliseconds delay)
      : thread_([ctx, delay] {
          std::this_thread::sleep_for(delay);
          ctx.Cancel();
        }) {}
  ~CancelLater() { thread_.join(); }
  CancelLater(const CancelLater&) = delete;
  CancelLater& operator=(const CancelLater&) = delete;

 private:
  std::thread thread_;
};

}  // namespace testsupport
