#include "cmd/launcher/wait_group.h"

namespace launcher {

void WaitGroup::Go(std::function<void()> task) {
  // Threads that have ended are joined here, so a long run with many retries keeps no handles.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->ended.load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  Worker& w = workers_.emplace_back();
  w.thread = std::thread([&w, task = std::move(task)] {
    task();
    w.ended.store(true);
  });
}

void WaitGroup::Wait() {
  for (Worker& w : workers_) w.thread.join();
  workers_.clear();
}

}  // namespace launcher
