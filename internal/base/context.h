#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "internal/base/error.h"

namespace base {

// A cancellation signal with an optional deadline, shared by copies of the handle. Cancelling a
// context cancels every context derived from it; a derived context never outlives its parent's
// deadline. All members are safe to call from any thread.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled unless Cancel is called on it.
  static Context Background();
  static Context WithCancel(const Context& parent);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  void Cancel() const;
  bool Done() const;
  // Blocks until the context is done or `timeout` passed; answers Done().
  bool Wait(Clock::duration timeout) const;
  // "context canceled" (ECANCELED) or "context deadline exceeded" (ETIMEDOUT) once done.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static Context Derive(const Context& parent, std::optional<Clock::time_point> deadline);
  std::shared_ptr<State> state_;
};

// The errors a done context reports, for comparison by code.
Error Canceled();
Error DeadlineExceeded();

}  // namespace base
