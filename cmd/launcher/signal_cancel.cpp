#include "cmd/launcher/signal_cancel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace launcher {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The handler may only do what is safe in a signal handler: it counts, and hands the first
// signal to the watcher thread through a pipe. The context is cancelled there.
std::atomic<int> writeEnd{-1};
std::atomic<int> received{0};
std::atomic<int> first{0};  // the number of the first signal, once it has come
struct sigaction previous[2];

void OnSignal(int sig) {
  int saved = errno;
  if (received.fetch_add(1) == 0) {
    first = sig;
    char byte = 1;
    (void)!::write(writeEnd.load(), &byte, 1);
  } else {
    // The second one is obeyed: the signal's own default action, as if never caught.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
  }
  errno = saved;
}

}  // namespace

SignalCancel::SignalCancel(base::Context ctx, WriteCall writeStop)
    : ctx_(std::move(ctx)), writeStop_(writeStop) {
  if (::pipe(pipe_) != 0) return;
  for (int fd : pipe_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  writeEnd = pipe_[1];
  received = 0;
  first = 0;
  watcher_ = std::thread([this] {
    char byte = 0;
    ssize_t n;
    do {
      n = ::read(pipe_[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    // 1 comes from the handler; 0, or the end of the pipe, from the destructor.
    if (n == 1 && byte == 1) ctx_.Cancel();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &previous[i]);
}

int SignalCancel::Received() const { return first.load(); }

SignalCancel::~SignalCancel() {
  if (pipe_[0] < 0) return;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  writeEnd = -1;
  // The stop byte or the end of the pipe ends the watcher. Writing the byte may fail (EIO), but
  // closing the only write end ends the pipe whatever close reports, as the descriptor is
  // released regardless; so the watcher has always been told to stop before it is joined.
  char stop = 0;
  (void)!writeStop_(pipe_[1], &stop, 1);
  ::close(pipe_[1]);
  watcher_.join();
  ::close(pipe_[0]);
}

}  // namespace launcher
