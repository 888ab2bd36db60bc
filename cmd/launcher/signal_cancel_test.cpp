#include "cmd/launcher/signal_cancel.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

#include "gtest/gtest.h"

namespace launcher {
namespace {

// A child process that tells its parent, through a pipe, each step it reaches: "r" once it is
// ready for signals, "c" once its context is cancelled, "e" when it is about to exit normally.
class Child {
 public:
  // `guarded`: whether the child holds a SignalCancel while it waits (else it made one and
  // dropped it again, so the usual handling is back).
  explicit Child(bool guarded) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      base::Context ctx = base::Context::WithCancel(base::Context::Background());
      if (!guarded) SignalCancel dropped(ctx);
      std::optional<SignalCancel> held;
      if (guarded) held.emplace(ctx);
      (void)!::write(fds[1], "r", 1);
      if (ctx.Wait(std::chrono::seconds(10))) (void)!::write(fds[1], "c", 1);
      ::sleep(10);
      (void)!::write(fds[1], "e", 1);
      ::_exit(0);
    }
    ::close(fds[1]);
    from_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }

  // The next step the child reports within two seconds, or "" when none comes.
  std::string Step() {
    pollfd p{from_, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 2000) != 1 || ::read(from_, &c, 1) != 1) return "";
    return std::string(1, c);
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  bool Running() {
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
    status_ = st;
    return false;
  }
  // The signal that ended it, waiting for the end.
  int KilledBy() {
    if (status_ < 0) ::waitpid(pid_, &status_, 0);
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
  int status_ = -1;
};

// ThreadSanitizer defers a signal's handler to a point its runtime chooses, and in a child forked
// from this many-threaded test program it at times never runs it: the child then sees no signal
// at all. The plain and AddressSanitizer builds run these; the handler's state is atomics only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsReachForkedChildren = false;
#else
constexpr bool kSignalsReachForkedChildren = true;
#endif

TEST(SignalCancelTest, FirstSignalCancelsTheContextSecondEndsTheProcess) {
  if (!kSignalsReachForkedChildren) GTEST_SKIP() << "signals to forked children under TSan";
  for (auto [first, second] :
       {std::pair{SIGINT, SIGINT}, std::pair{SIGTERM, SIGINT}, std::pair{SIGINT, SIGTERM}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    Child child(true);
    ASSERT_EQ(child.Step(), "r");
    child.Signal(first);
    EXPECT_EQ(child.Step(), "c");
    EXPECT_TRUE(child.Running());
    child.Signal(second);
    EXPECT_EQ(child.KilledBy(), second);
  }
}

TEST(SignalCancelTest, UsualHandlingIsBackOnceItIsGone) {
  if (!kSignalsReachForkedChildren) GTEST_SKIP() << "signals to forked children under TSan";
  Child child(false);
  ASSERT_EQ(child.Step(), "r");
  child.Signal(SIGINT);
  EXPECT_EQ(child.KilledBy(), SIGINT);
}

// Its stop byte cannot always be written (a write can fail with EIO); it must still end, or the
// launcher would hang after its pass while holding the directory's lock. Tried in a child
// process, which is killed if it does hang.
TEST(SignalCancelTest, EndsWhenItsStopByteCannotBeWritten) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    {
      SignalCancel failing(base::Context::WithCancel(base::Context::Background()),
                           [](int, const void*, std::size_t) -> ssize_t {
                             errno = EIO;
                             return -1;
                           });
    }
    (void)!::write(fds[1], "e", 1);
    ::_exit(0);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  bool ended = ::poll(&p, 1, 5000) == 1 && ::read(fds[0], &c, 1) == 1 && c == 'e';
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace launcher
