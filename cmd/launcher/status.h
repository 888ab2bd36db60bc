#pragma once

#include "internal/base/thread_annotations.h"
#include "internal/screen/status.h"

namespace launcher {

using screen::status;

// One record and its mutex per launcher run. The mutex is held only to copy fields in or out,
// never across a call, and no other lock is taken while holding it.
class SharedStatus {
 public:
  status Copy() const {
    base::MutexLock lock(mu_);
    return s_;
  }
  template <class F>
  void Update(F&& change) {
    base::MutexLock lock(mu_);
    change(s_);
  }

 private:
  mutable base::Mutex mu_;
  status s_ GUARDED_BY(mu_);
};

}  // namespace launcher
