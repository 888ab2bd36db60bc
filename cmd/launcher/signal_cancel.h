#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include "internal/base/context.h"

namespace launcher {

// While it lives, SIGINT and SIGTERM cancel `ctx` instead of ending the process, so a headless
// pass ends through its context: downloads stop, staged files stay for the next run, and the
// run reports its error like any other. A second such signal ends the process at once by the
// signal's default action. The earlier handling is restored on destruction. At most one may
// exist at a time.
class SignalCancel {
 public:
  // write(2), or a stand-in through which a test makes writing the stop byte fail.
  using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t size);

  explicit SignalCancel(base::Context ctx, WriteCall writeStop = ::write);
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

  // The signal that cancelled the context (SIGINT or SIGTERM), or 0 while none has come: the
  // run tells an interrupted pass from a failed one by it.
  int Received() const;

 private:
  base::Context ctx_;
  WriteCall writeStop_;
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace launcher
