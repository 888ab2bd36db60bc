/*
 * Times one forked child from before the fork until wait4 reaps it, then reports through a file
 * and the return value.
 */
#include "tests/peak_of.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace testsupport {

int PeakOf(char** argv) {
  auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  // execvp returns only on failure; _exit then skips exit handlers inherited from the parent, and
  // 127 comes back as an ordinary exit status.
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 125;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  // argv[0] is the output file here, not a program name; the file is written even when a signal
  // ended the child.
  std::ofstream(argv[0]) << usage.ru_maxrss << " " << took.count() << " "
                         << seconds(usage.ru_utime) + seconds(usage.ru_stime) << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace testsupport
