#pragma once

#include <string>

#include "internal/base/error.h"

namespace launcher {

// The user's configuration folder: on macOS HOME/Library/Application Support; elsewhere
// XDG_CONFIG_HOME when set, else HOME/.config. Fails when neither can be told.
base::Result<std::string> UserConfigDir();

}  // namespace launcher
