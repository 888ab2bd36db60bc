#include "internal/base/context.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  bool expired = false;  // the deadline had passed when it was cancelled
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;

  void Cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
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

  // Requires mu.
  bool DoneLocked() const { return canceled || (deadline && Clock::now() >= *deadline); }
};

Error Canceled() { return Error("context canceled", ECANCELED); }
Error DeadlineExceeded() { return Error("context deadline exceeded", ETIMEDOUT); }

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::Derive(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<State>();
  auto& p = *parent.state_;
  std::lock_guard lock(p.mu);
  child->deadline = p.deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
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
  std::lock_guard lock(state_->mu);
  return state_->DoneLocked();
}

bool Context::Wait(Clock::duration timeout) const {
  auto& s = *state_;
  auto until = Clock::now() + timeout;
  std::unique_lock lock(s.mu);
  if (s.deadline) until = std::min(until, *s.deadline);
  s.cv.wait_until(lock, until, [&] { return s.canceled; });
  return s.DoneLocked();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->canceled && !state_->expired) return Canceled();
  if (state_->DoneLocked()) return DeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

}  // namespace base
