#pragma once

#include "cmd/launcher/options.h"
#include "internal/base/error.h"

namespace launcher {

// The launcher run: resolves and locks the installation directory, then runs one pass
// (headless) or the interactive window. Returns the run's error; in headless mode that is the
// pass's error.
base::Status run(const Options& options);

// `dir` made absolute against the working directory and cleaned ("a/../b/" -> "<cwd>/b").
base::Result<std::string> AbsoluteDir(const std::string& dir);

}  // namespace launcher
