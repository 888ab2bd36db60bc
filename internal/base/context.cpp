/*
 * Implements cancellation as a tree of shared states: copies of a handle share one State, and a
 * parent holds weak links to the states derived from it. Cancel marks a state and walks down those
 * links, while deadlines need no timer because they are compared with the clock whenever a state
 * is asked. Locks are taken parent before child in Derive, and Cancel lets go of its own lock
 * before it descends.
 */
#include "internal/base/context.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <vector>

#include "internal/base/thread_annotations.h"

namespace base {

struct Context::State {
  Mutex mu;
  std::condition_variable cv;
  bool canceled GUARDED_BY(mu) = false;
  bool expired GUARDED_BY(mu) = false;  // the deadline had passed when it was cancelled
  std::optional<Clock::time_point> deadline GUARDED_BY(mu);
  std::vector<std::weak_ptr<State>> children GUARDED_BY(mu);

  void Cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      MutexLock lock(mu);
      // A repeated call returns here, so `expired` keeps the verdict of the first.
      if (canceled) return;
      canceled = true;
      expired = deadline && Clock::now() >= *deadline;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel();
    }
  }

  bool DoneLocked() const REQUIRES(mu) {
    return canceled || (deadline && Clock::now() >= *deadline);
  }
};

Error Canceled() { return Error("context canceled", ECANCELED); }
Error DeadlineExceeded() { return Error("context deadline exceeded", ETIMEDOUT); }

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::Derive(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<State>();
  auto& p = *parent.state_;
  MutexLock lock(p.mu);
  // No other thread sees the child yet; its lock is taken for the analysis' sake.
  MutexLock own(child->mu);
  child->deadline = p.deadline;
  // The earlier deadline wins: a one-hour timeout under a parent with 30 ms left keeps the
  // parent's deadline.
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  // Checked under the parent's lock, so a concurrent Cancel is either seen here or finds the child
  // in the list.
  if (p.canceled) {
    child->canceled = true;
  } else {
    // Drop links to children that are gone so a long-lived parent does not grow without bound.
    std::erase_if(p.children, [](const std::weak_ptr<State>& w) { return w.expired(); });
    p.children.push_back(child);
  }
  return Context(child);
}

Context Context::WithCancel(const Context& parent) { return Derive(parent, std::nullopt); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Derive(parent, deadline);
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() const { state_->Cancel(); }

bool Context::Done() const {
  MutexLock lock(state_->mu);
  return state_->DoneLocked();
}

bool Context::Wait(Clock::duration timeout) const {
  auto& s = *state_;
  auto until = Clock::now() + timeout;
  MutexLock lock(s.mu);
  if (s.deadline) until = std::min(until, *s.deadline);
  // Loops because a condition variable can wake with nothing changed; `until` is fixed beforehand,
  // so such wakeups don't extend the wait.
  while (!s.canceled && s.mu.WaitUntil(s.cv, until)) {
  }
  return s.DoneLocked();
}

std::optional<Error> Context::Err() const {
  MutexLock lock(state_->mu);
  // A context cancelled before its deadline keeps reporting cancellation after that deadline
  // passes, because `expired` was settled in Cancel.
  if (state_->canceled && !state_->expired) return Canceled();
  if (state_->DoneLocked()) return DeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  MutexLock lock(state_->mu);
  return state_->deadline;
}

}  // namespace base
