#include "cmd/launcher/handoff.h"

#include <fcntl.h>
#include <spawn.h>

#include <string_view>

#include "cmd/launcher/self_path.h"
#include "internal/fs/atomic_file.h"
#include "internal/release/documents.h"

extern char** environ;

namespace launcher {
namespace {

constexpr std::string_view kLauncherPathVar = "QUARROWEN_LAUNCHER_PATH";
constexpr std::string_view kDataDirVar = "QUARROWEN_CLIENT_DATA_DIR";
constexpr std::string_view kAuthURLVar = "TEMBERYL_AUTH_URL";

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool Named(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// Owns a posix_spawn file-actions record.
struct FileActions {
  posix_spawn_file_actions_t a;
  int rc;
  FileActions() : rc(posix_spawn_file_actions_init(&a)) {}
  ~FileActions() {
    if (rc == 0) posix_spawn_file_actions_destroy(&a);
  }
};

}  // namespace

base::Status WriteLocationFile(const std::string& dir) {
  return WriteLocationFile(dir, SelfPath());
}

base::Status WriteLocationFile(const std::string& dir, const std::optional<std::string>& self) {
  if (!self) return {};
  return fs::AtomicFile(Join(dir, kLocationFileName), *self, 0600);
}

std::vector<std::string> ClientEnvironment(std::span<const std::string> inherited,
                                           const std::string& self, const std::string& dir,
                                           const std::string& authURL) {
  std::vector<std::string> env;
  env.reserve(inherited.size() + 3);
  for (const std::string& entry : inherited) {
    // The client must see one value per name: the launcher's, where it sets one.
    if (Named(entry, kLauncherPathVar) || Named(entry, kDataDirVar) ||
        (!authURL.empty() && Named(entry, kAuthURLVar))) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back(std::string(kLauncherPathVar) + "=" + self);
  env.push_back(std::string(kDataDirVar) + "=" + Join(dir, kClientDataDirName));
  if (!authURL.empty()) env.push_back(std::string(kAuthURLVar) + "=" + authURL);
  return env;
}

base::Result<pid_t> StartProcess(const std::string& path, const std::string& workdir,
                                 const std::vector<std::string>& env) {
  FileActions fa;
  if (fa.rc != 0) return base::FailErrno(fa.rc);
  int rc = 0;
  for (int fd = 0; fd < 3 && rc == 0; ++fd) {
    rc = posix_spawn_file_actions_addopen(&fa.a, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&fa.a, workdir.c_str());
#if defined(__GLIBC__)
  // Descriptors made without close-on-exec (by a library, say) must not reach the client.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.a, 3);
#endif
  if (rc != 0) return base::FailErrno(rc);

  posix_spawnattr_t attr;
  if ((rc = posix_spawnattr_init(&attr)) != 0) return base::FailErrno(rc);
#if defined(__APPLE__)
  // The same guarantee where the system marks every descriptor close-on-exec for us.
  rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif

  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &fa.a, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::FailWrap(path, base::Error::FromErrno(rc));
  return pid;
}

base::Status HandOff(const std::string& dir, const std::string& authURL, fs::FileLock& lock,
                     std::string_view target) {
  const std::string client = Join(dir, release::ClientName(target));
  // An unknown own path is no reason to keep the player from the game: it gets what the system
  // gave, relative or empty.
  const std::string self = SelfPath().value_or(ReportedSelfPath().value_or(std::string()));
  std::vector<std::string> inherited = ProcessEnvironment();
  std::vector<std::string> env = ClientEnvironment(inherited, self, dir, authURL);
  // The client takes the directory lock itself, so it must be free before the client starts.
  (void)lock.Close();
  auto started = StartProcess(client, dir, env);
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace launcher
