#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "internal/base/error.h"

namespace distribution {

// Replaces `path` with `bytes` so readers see the old file or the new one whole: the bytes go to
// a ".publish-<random>" temporary beside the target, are flushed to stable storage and given
// exactly `mode` (whatever the umask), then renamed over the target. No temporary is left behind
// on any way out, and the target is untouched when anything before the rename fails.
base::Status AtomicFile(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace distribution
