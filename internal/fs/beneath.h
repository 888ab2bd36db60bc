#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/unique_fd.h"

namespace fs {

// Name resolution confined to the tree below a directory descriptor; the machinery under Root.
// A name is relative, with "/" between segments. Names that are empty, absolute or hold a ".."
// segment are refused with EINVAL; a symbolic link met on the way is followed when its target,
// read relative to the directory holding the link, stays inside the tree, and refused with
// EXDEV otherwise (absolute targets always are). More than 40 links in one walk give ELOOP.

// Which resolver answers: the kernel's own (openat2 with RESOLVE_BENEATH) or the portable walk
// over openat with O_NOFOLLOW and readlinkat, one segment at a time.
enum class Resolver { kKernel, kPortable };

// The kernel resolver when this kernel offers it, else the portable one. Probed once.
Resolver DefaultResolver();

// The directory that holds a name's last segment, and that segment. `dir` is either `owned` or
// the tree's own descriptor. `name` is "." when the walk ends on a directory itself.
struct Leaf {
  base::UniqueFd owned;
  int dir = -1;
  std::string name;
};

// openat(2) of `name` beneath `root`, O_CLOEXEC added. Every link, the last one included, is
// followed only while it stays inside.
base::Result<base::UniqueFd> OpenBeneath(int root, std::string_view name, int flags, mode_t mode,
                                         Resolver how);

// Resolves every segment but the last; with `followLast` the last is followed too when it is a
// link, so that the answer names no link at the time of the walk. Without it the last segment
// is left as written, for operations that act on a link itself (rename, unlink).
base::Result<Leaf> WalkBeneath(int root, std::string_view name, bool followLast, Resolver how);

}  // namespace fs
