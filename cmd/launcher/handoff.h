#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/fs/file_lock.h"
#include "internal/release/documents.h"

namespace launcher {

// Inside the installation directory: where the launcher tells the game client it lives, and
// the client's own data folder (which the launcher never makes).
inline constexpr const char* kLocationFileName = ".launcher-location";
inline constexpr const char* kClientDataDirName = "dataClient";

// Writes the launcher's own path, exactly and without a line end, to `dir`/.launcher-location
// (mode 0600, replaced atomically). Writes nothing and succeeds when the path is unknown.
// `dir` is absolute.
base::Status WriteLocationFile(const std::string& dir);
base::Status WriteLocationFile(const std::string& dir, const std::optional<std::string>& self);

// The client's environment: `inherited` in its order without the entries named below, then
// QUARROWEN_LAUNCHER_PATH, QUARROWEN_CLIENT_DATA_DIR and, when `authURL` is not empty,
// TEMBERYL_AUTH_URL. An inherited TEMBERYL_AUTH_URL passes through when `authURL` is empty.
std::vector<std::string> ClientEnvironment(std::span<const std::string> inherited,
                                           const std::string& self, const std::string& dir,
                                           const std::string& authURL);

// Starts `path` with no arguments in `workdir` with exactly `env`, its standard streams on the
// null device and no other descriptor of this process open in it. Does not wait.
base::Result<pid_t> StartProcess(const std::string& path, const std::string& workdir,
                                 const std::vector<std::string>& env);

// Releases `lock` (ignoring its error) and starts the game client of `dir` with its environment.
// The launcher keeps no handle to the client. `dir` is absolute; `target` names the client.
base::Status HandOff(const std::string& dir, const std::string& authURL, fs::FileLock& lock,
                     std::string_view target = release::kLauncherTarget);

}  // namespace launcher
