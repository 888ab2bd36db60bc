#pragma once

#include <mutex>

#include "internal/screen/status.h"

namespace launcher {

using screen::status;

// One record and its mutex per launcher run. The mutex is held only to copy fields in or out,
// never across a call, and no other lock is taken while holding it.
class SharedStatus {
 public:
  status Copy() const {
    std::lock_guard lock(mu_);
    return s_;
  }
  template <class F>
  void Update(F&& change) {
    std::lock_guard lock(mu_);
    change(s_);
  }

 private:
  mutable std::mutex mu_;
  status s_;
};

}  // namespace launcher
