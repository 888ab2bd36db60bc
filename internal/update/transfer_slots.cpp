#include "internal/update/transfer_slots.h"

#include <chrono>

namespace update {

bool TransferSlots::Acquire(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  while (free_ == 0) {
    // The context has no hook into this condition variable; a short poll bounds how long a
    // cancellation goes unnoticed here.
    if (ctx.Done()) return false;
    mu_.WaitFor(cv_, std::chrono::milliseconds(20));
  }
  if (ctx.Done()) return false;
  --free_;
  return true;
}

void TransferSlots::Release() {
  {
    base::MutexLock lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

}  // namespace update
