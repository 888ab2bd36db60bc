#pragma once

namespace testsupport {

// The "--peak-of FILE PROGRAM ARGS..." mode of the whole-program benchmarks. Linux counts in a
// program's peak RSS the address space of the process that spawned it, so a benchmark holding
// large test data starts each measured program through a fresh, small copy of itself running
// this: it forks, runs PROGRAM (searched in PATH), writes "<peak RSS in KiB> <seconds> <CPU
// seconds, user and system, of all its threads>" to FILE and returns the program's exit status (125
// when it could not wait, 126 for a signal).
int PeakOf(char** argv);

}  // namespace testsupport
