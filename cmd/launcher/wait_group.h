#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <thread>

namespace launcher {

// Runs tasks on threads of their own and waits for all of them. Go and Wait are called by one
// owning thread; the destructor waits too.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup() { Wait(); }

  // Counts the task in, then starts it; it counts itself out however it ends.
  void Go(std::function<void()> task);
  // Returns once every task started so far has ended.
  void Wait();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  std::list<Worker> workers_;  // a list: a running Worker's flag must not move
};

}  // namespace launcher
