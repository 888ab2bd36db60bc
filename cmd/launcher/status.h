#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/distribution/documents.h"

namespace launcher {

// What the screen knows of the update passes. busy and ready are never both true; while not
// busy, ready holds exactly when err is empty.
struct status {
  distribution::Progress progress;    // latest report of the running or last pass
  std::vector<std::string> messages;  // the last policy's messages
  std::optional<base::Error> err;     // outcome of the last finished pass
  bool ready = false;
  bool busy = true;  // starts busy so no second pass can begin before the first one runs
  std::string version;  // BinaryVersion verified by the last successful pass
};

// One record and its mutex per launcher run. The mutex is held only to copy fields in or out,
// never across a call, and no other lock is taken while holding it.
class sharedStatus {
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
