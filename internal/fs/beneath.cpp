#include "internal/fs/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include "internal/base/error.h"
#include "internal/fs/beneath_kernel.h"

namespace fs {
namespace {

// The same bound the kernel applies to one lookup, so both resolvers give up on the same trees.
constexpr int kMaxLinks = 40;
#ifdef O_PATH
// Walking needs no read permission on the directories passed through.
constexpr int kDirOpen = O_PATH | O_DIRECTORY;
#else
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY;
#endif

base::Error Escapes() { return base::Error("name leads outside the directory", EXDEV); }

// The segments of a caller's name; "." and empty segments ("a//b") drop out. ".." is refused
// outright rather than resolved: no caller has a reason to write it, and a name that needs it is
// more likely an attack than a mistake. Links may still use ".." as long as they stay inside.
base::Result<std::deque<std::string>> Segments(std::string_view name) {
  if (name.empty() || name.front() == '/') return base::Fail("invalid name", EINVAL);
  std::deque<std::string> out;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view seg = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (seg == "..") return base::Fail("invalid name", EINVAL);
    if (!seg.empty() && seg != ".") out.emplace_back(seg);
  }
  return out;
}

// The target of `name` in `dir`, or nullopt when it is not a symbolic link. EINVAL is how
// readlinkat says "not a link", so it is an answer here, not a failure.
base::Result<std::optional<std::string>> ReadLink(int dir, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) {
    if (errno == EINVAL) return std::optional<std::string>();
    return base::FailErrno(errno);
  }
  if (static_cast<std::size_t>(n) >= target.size()) return base::FailErrno(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  return std::optional(std::move(target));
}

// One walk: a stack of the directories entered below the root, so that a ".." inside a link's
// target steps back up exactly as far as the walk went down, and never above the root.
class Walker {
 public:
  explicit Walker(int root) : root_(root) {}

  base::Result<Leaf> Walk(std::deque<std::string> rest, bool followLast) {
    while (!rest.empty()) {
      std::string seg = std::move(rest.front());
      rest.pop_front();
      if (seg.empty() || seg == ".") continue;
      if (seg == "..") {
        if (stack_.empty()) return std::unexpected(Escapes());
        stack_.pop_back();
        continue;
      }
      if (rest.empty()) {
        if (!followLast) return MakeLeaf(std::move(seg));
        auto link = ReadLink(Current(), seg);
        // A missing last segment is for the caller to create or report.
        if (!link && link.error().Is(ENOENT)) return MakeLeaf(std::move(seg));
        if (!link) return std::unexpected(link.error());
        if (!*link) return MakeLeaf(std::move(seg));
        RETURN_IF_ERROR(Splice(rest, **link));
        continue;
      }
      // O_NOFOLLOW makes the link visible as an error instead of being crossed blindly; the
      // descriptor then pins the directory, so renames above it cannot move the walk elsewhere.
      int fd = ::openat(Current(), seg.c_str(), kDirOpen | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        stack_.emplace_back(fd);
        continue;
      }
      int err = errno;
      // O_NOFOLLOW answers ELOOP for a link, or ENOTDIR together with O_DIRECTORY.
      if (err == ELOOP || err == ENOTDIR) {
        auto link = ReadLink(Current(), seg);
        if (link && *link) {
          RETURN_IF_ERROR(Splice(rest, **link));
          continue;
        }
      }
      return base::FailErrno(err);
    }
    return MakeLeaf(".");
  }

 private:
  int Current() const { return stack_.empty() ? root_ : stack_.back().Get(); }

  Leaf MakeLeaf(std::string name) {
    Leaf leaf;
    if (stack_.empty()) {
      leaf.dir = root_;
    } else {
      leaf.owned = std::move(stack_.back());
      leaf.dir = leaf.owned.Get();
    }
    leaf.name = std::move(name);
    return leaf;
  }

  // A link's target is read from the directory that holds the link, so its segments simply go
  // in front of what is left to walk.
  base::Status Splice(std::deque<std::string>& rest, const std::string& target) {
    if (++links_ > kMaxLinks) return base::FailErrno(ELOOP);
    if (target.empty()) return base::FailErrno(ENOENT);
    if (target.front() == '/') return std::unexpected(Escapes());
    std::string_view t = target;
    std::vector<std::string> segs;
    while (!t.empty()) {
      auto slash = t.find('/');
      segs.emplace_back(t.substr(0, slash));
      t = slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);
    }
    rest.insert(rest.begin(), segs.begin(), segs.end());
    return {};
  }

  int root_;
  std::vector<base::UniqueFd> stack_;
  int links_ = 0;
};

std::string Join(const std::deque<std::string>& segs, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

// The parent is opened by the kernel in one call; only the last segment is looked at here, since
// the operations that take a Leaf (mkdirat, renameat, unlinkat, fchmodat) act on it directly.
base::Result<Leaf> KernelWalk(int root, const std::deque<std::string>& segs, bool followLast) {
  Leaf leaf;
  leaf.dir = root;
  leaf.name = segs.empty() ? "." : segs.back();
  if (segs.size() > 1) {
    auto dir = KernelOpenBeneath(root, Join(segs, segs.size() - 1), kDirOpen, 0);
    if (!dir) return std::unexpected(dir.error().Is(EXDEV) ? Escapes() : dir.error());
    leaf.owned = std::move(*dir);
    leaf.dir = leaf.owned.Get();
  }
  if (followLast && !segs.empty()) {
    auto link = ReadLink(leaf.dir, leaf.name);
    // Following a last link needs the walk's own bookkeeping; rare enough to take the slow road.
    if (link && *link) return Walker(root).Walk(segs, true);
    if (!link && !link.error().Is(ENOENT)) return std::unexpected(link.error());
  }
  return leaf;
}

}  // namespace

Resolver DefaultResolver() {
  return KernelBeneathAvailable() ? Resolver::kKernel : Resolver::kPortable;
}

base::Result<base::UniqueFd> OpenBeneath(int root, std::string_view name, int flags, mode_t mode,
                                         Resolver how) {
  auto segs = Segments(name);
  if (!segs) return std::unexpected(segs.error());
  if (how == Resolver::kKernel) {
    std::string path = segs->empty() ? "." : Join(*segs, segs->size());
    auto fd = KernelOpenBeneath(root, path, flags, mode);
    if (!fd && fd.error().Is(EXDEV)) return std::unexpected(Escapes());
    return fd;
  }
  // An exclusive create never goes through a link at the last segment, as open(2) itself
  // behaves; nor does an open that asks for O_NOFOLLOW.
  bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  auto leaf = Walker(root).Walk(std::move(*segs), !exclusive && !(flags & O_NOFOLLOW));
  if (!leaf) return std::unexpected(leaf.error());
  // The walk left no link at the last segment; O_NOFOLLOW keeps one swapped in since from being
  // followed out of the tree.
  int fd = ::openat(leaf->dir, leaf->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return base::FailErrno(errno);
  return base::UniqueFd(fd);
}

base::Result<Leaf> WalkBeneath(int root, std::string_view name, bool followLast, Resolver how) {
  auto segs = Segments(name);
  if (!segs) return std::unexpected(segs.error());
  if (how == Resolver::kKernel) return KernelWalk(root, *segs, followLast);
  return Walker(root).Walk(std::move(*segs), followLast);
}

}  // namespace fs
