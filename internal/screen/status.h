#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/update/progress.h"

namespace screen {

// What the screen knows of the update passes. busy and ready are never both true; while not
// busy, ready holds exactly when err is empty.
struct status {
  update::Progress progress;          // latest report of the running or last pass
  std::vector<std::string> messages;  // the last policy's messages
  std::optional<base::Error> err;     // outcome of the last finished pass
  bool ready = false;
  bool busy = true;     // starts busy so no second pass can begin before the first one runs
  std::string version;  // BinaryVersion verified by the last successful pass
};

}  // namespace screen
