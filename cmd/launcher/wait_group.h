#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <thread>

namespace launcher {

// Runs tasks on threads of their own and waits for all of them. Go and Wait are called by one
// owning thread; the destructor waits too.
class waitGroup {
 public:
  waitGroup() = default;
  waitGroup(const waitGroup&) = delete;
  waitGroup& operator=(const waitGroup&) = delete;
  ~waitGroup() { Wait(); }

  // Counts the task in, then starts it; it counts itself out however it ends.
  void Go(std::function<void()> task);
  // Returns once every task started so far has ended.
  void Wait();

 private:
  struct worker {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  std::list<worker> workers_;  // a list: a running worker's flag must not move
};

}  // namespace launcher
