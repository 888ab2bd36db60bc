/*
 * Forks and execs a program, then records its peak memory and wall-clock time in a file.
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
  // argv[0] is the output file, so the program's own argument list starts at argv[1].
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 125;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::ofstream(argv[0]) << usage.ru_maxrss << " " << took.count() << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace testsupport
