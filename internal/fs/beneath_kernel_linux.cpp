#include <fcntl.h>

#include <cerrno>
#include <string>

#include "internal/fs/beneath_kernel.h"

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs {

#if defined(__linux__) && defined(SYS_openat2)

namespace {

long OpenAt2(int dir, const char* name, int flags, mode_t mode, unsigned long long resolve) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags);
  // openat2 refuses a mode without a flag that creates.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dir, name, &how, sizeof how);
}

}  // namespace

bool KernelBeneathAvailable() {
  static const bool available = [] {
    // The probe asks what the installer asks: a relative name beneath a directory descriptor.
    // (RESOLVE_BENEATH refuses every absolute name, so probing with one always fails.)
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    long fd = OpenAt2(dir, ".", O_PATH | O_CLOEXEC, 0, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) ::close(static_cast<int>(fd));
    ::close(dir);
    // Old kernels answer ENOSYS; sandboxes that filter the call often answer EPERM.
    return fd >= 0;
  }();
  return available;
}

base::Result<base::UniqueFd> KernelOpenBeneath(int root, std::string_view name, int flags,
                                               mode_t mode) {
  const std::string path(name);
  // Magic links under /proc could jump anywhere; nothing the installer opens needs them.
  const unsigned long long resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int tries = 0;; ++tries) {
    long fd = OpenAt2(root, path.c_str(), flags | O_CLOEXEC, mode, resolve);
    if (fd >= 0) return base::UniqueFd(static_cast<int>(fd));
    // EAGAIN: a rename raced with the walk and the kernel declined to guess; try again.
    if (errno == EINTR || (errno == EAGAIN && tries < 16)) continue;
    return base::FailErrno(errno);
  }
}

#else

bool KernelBeneathAvailable() { return false; }

base::Result<base::UniqueFd> KernelOpenBeneath(int, std::string_view, int, mode_t) {
  return base::FailErrno(ENOSYS);
}

#endif

}  // namespace fs
