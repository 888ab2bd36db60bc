#if !defined(__APPLE__)

#include <unistd.h>

#include "internal/fs/sync.h"

namespace fs {

// fsync itself reaches stable storage here.
FlushCalls StorageFlush() { return FlushCalls{nullptr, ::fsync}; }

}  // namespace fs

#endif
