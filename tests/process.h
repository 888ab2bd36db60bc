#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `argv` to completion with `env` as its whole environment (or the test's own when
// `inherit` is set, with `env` entries appended), capturing standard output and error.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {}, bool inherit = true,
                         const std::string& workdir = "");

// Runs `argv` like RunProcess, but with standard output and error on one new pseudo-terminal
// `columns` wide, as a player's terminal; `out` holds everything the terminal received (line
// ends as the terminal sends them, "\r\n"), `err` stays empty.
ProcessResult RunInTerminal(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int columns);

// The test process's environment without the entries named in `drop`.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& drop);

}  // namespace testsupport
