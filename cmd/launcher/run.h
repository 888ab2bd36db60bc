#pragma once

#include "cmd/launcher/options.h"
#include "internal/base/error.h"

namespace launcher {

// The launcher run: resolves and locks the installation directory, then runs one pass
// (headless) or the interactive window. Returns the run's error; in headless mode that is the
// pass's error, or "interrupted" when SIGINT or SIGTERM cancelled the pass. When a headless pass
// fails after such a signal, the signal's number is stored in `*interruptedBy` (when given; 0
// otherwise).
base::Status run(const Options& options, int* interruptedBy = nullptr);

// The exit status of a process that ends because of `signal` after cleaning up: 128 + its
// number, as shells report a command the signal ended (130 for SIGINT, 143 for SIGTERM).
constexpr int InterruptedStatus(int signal) { return 128 + signal; }

// `dir` made absolute against the working directory and cleaned ("a/../b/" -> "<cwd>/b").
base::Result<std::string> AbsoluteDir(const std::string& dir);

}  // namespace launcher
