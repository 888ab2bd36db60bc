/*
 * Works out the configuration folder from environment variables alone, without checking that the
 * folder exists or making it.
 */
#include <cstdlib>

#include "cmd/launcher/config_dir.h"

namespace launcher {

base::Result<std::string> UserConfigDir() {
  const char* home = std::getenv("HOME");
#ifdef __APPLE__
  if (home == nullptr || *home == '\0') return base::Fail("$HOME is not defined");
  return std::string(home) + "/Library/Application Support";
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    // A relative value is an error, not a cue to fall back to HOME.
    if (*xdg != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  if (home == nullptr || *home == '\0') {
    return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return std::string(home) + "/.config";
#endif
}

}  // namespace launcher
