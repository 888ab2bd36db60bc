#pragma once

#include <sys/types.h>

#include <string_view>

#include "internal/base/error.h"
#include "internal/base/unique_fd.h"

namespace fs {

// The kernel's confined open (openat2 with RESOLVE_BENEATH on Linux). Where the platform has
// none, both answer ENOSYS and callers take the portable walk.
bool KernelBeneathAvailable();
base::Result<base::UniqueFd> KernelOpenBeneath(int root, std::string_view name, int flags,
                                               mode_t mode);

}  // namespace fs
