#if !defined(__APPLE__)

#include <unistd.h>

#include "internal/fs/sync.h"

namespace fs {

// fsync itself reaches stable storage here.
base::Status SyncToStorage(int fd) { return FlushWith(fd, FlushCalls{nullptr, ::fsync}); }

}  // namespace fs

#endif
