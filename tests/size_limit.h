#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "internal/base/error.h"

namespace testsupport {

// The error text of `write`, run in a child process under a file-size limit of `limit` bytes
// with the signal such a write raises ignored: a write past the limit then fails with EFBIG
// ("File too large"), as one on a full disk fails with ENOSPC, and no root is needed. The limit
// stays in the child. Empty when `write` succeeded; "not EFBIG: ..." when it failed otherwise.
inline std::string ErrorUnderSizeLimit(rlim_t limit, const std::function<base::Status()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      limit, limit
    };
    ::setrlimit(RLIMIT_FSIZE, &rl);
    auto written = write();
    std::string text = written ? "" : written.error().Text();
    if (!written && !written.error().Is(EFBIG)) text = "not EFBIG: " + text;
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

}  // namespace testsupport
