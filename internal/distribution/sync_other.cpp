#if !defined(__APPLE__)

#include <unistd.h>

#include "internal/distribution/sync.h"

namespace distribution {

// fsync itself reaches stable storage here.
base::Status SyncToStorage(int fd) { return FlushWith(fd, FlushCalls{nullptr, ::fsync}); }

}  // namespace distribution

#endif
