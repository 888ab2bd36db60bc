#include "internal/fs/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/fs/beneath.h"
#include "internal/fs/sync.h"

namespace fs {
namespace {

// "open a/b: <cause>": the operation and the name as the caller gave it, the cause (with its
// errno) kept underneath so callers can still ask Is(ENOENT).
std::unexpected<base::Error> FailOp(std::string_view op, std::string_view name, base::Error e) {
  std::string context(op);
  context += ' ';
  context += name;
  return base::FailWrap(context, std::move(e));
}

std::unexpected<base::Error> FailOpErrno(std::string_view op, std::string_view name, int code) {
  return FailOp(op, name, base::Error::FromErrno(code));
}

}  // namespace

// The directory itself is opened by its full path: it is the caller's to choose, and everything
// after this goes through the descriptor, so a later rename of the path changes nothing.
base::Result<Root> Root::Open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailOpErrno("open", dir, errno);
  return Root(base::UniqueFd(fd), dir);
}

base::Result<base::UniqueFd> Root::OpenFile(std::string_view name, int flags, mode_t mode) const {
  auto fd = OpenBeneath(fd_.Get(), name, flags, mode, DefaultResolver());
  if (!fd) return FailOp("open", name, fd.error());
  return fd;
}

base::Status Root::MkdirAll(std::string_view name, mode_t mode) const {
  // Each prefix is resolved afresh, so a link among the ancestors is followed (inside only) and
  // an ancestor made by another task in the meantime is simply used.
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = name.find('/', end + 1);
    std::string_view prefix = name.substr(0, end);
    if (!prefix.empty() && prefix.back() == '/') continue;
    auto leaf = WalkBeneath(fd_.Get(), prefix, true, DefaultResolver());
    if (!leaf) return FailOp("mkdir", prefix, leaf.error());
    if (leaf->name == ".") continue;
    if (::mkdirat(leaf->dir, leaf->name.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return FailOpErrno("mkdir", prefix, errno);
    struct stat st {};
    if (::fstatat(leaf->dir, leaf->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return FailOpErrno("mkdir", prefix, errno);
    }
    if (!S_ISDIR(st.st_mode)) return FailOpErrno("mkdir", prefix, ENOTDIR);
  }
  return {};
}

// Follows links that stay inside, as stat(2) would; the answer describes the object reached.
base::Result<struct stat> Root::Stat(std::string_view name) const {
  auto leaf = WalkBeneath(fd_.Get(), name, true, DefaultResolver());
  if (!leaf) return FailOp("stat", name, leaf.error());
  struct stat st {};
  if (::fstatat(leaf->dir, leaf->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailOpErrno("stat", name, errno);
  }
  return st;
}

base::Status Root::Chmod(std::string_view name, mode_t mode) const {
  auto leaf = WalkBeneath(fd_.Get(), name, true, DefaultResolver());
  if (!leaf) return FailOp("chmod", name, leaf.error());
  // The walk left no link at the last segment; refusing to follow one here means a link swapped
  // in since then fails instead of carrying the change outside.
  if (::fchmodat(leaf->dir, leaf->name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailOpErrno("chmod", name, errno);
  }
  return {};
}

base::Status Root::Rename(std::string_view from, std::string_view to) const {
  // rename(2) acts on links themselves, never on what they point to.
  auto source = WalkBeneath(fd_.Get(), from, false, DefaultResolver());
  if (!source) return FailOp("rename", from, source.error());
  auto target = WalkBeneath(fd_.Get(), to, false, DefaultResolver());
  if (!target) return FailOp("rename", to, target.error());
  if (::renameat(source->dir, source->name.c_str(), target->dir, target->name.c_str()) != 0) {
    std::string both(from);
    both += ' ';
    both += to;
    return FailOpErrno("rename", both, errno);
  }
  return {};
}

base::Status Root::Remove(std::string_view name) const {
  auto leaf = WalkBeneath(fd_.Get(), name, false, DefaultResolver());
  if (!leaf && leaf.error().Is(ENOENT)) return {};
  if (!leaf) return FailOp("remove", name, leaf.error());
  if (::unlinkat(leaf->dir, leaf->name.c_str(), 0) != 0 && errno != ENOENT) {
    return FailOpErrno("remove", name, errno);
  }
  return {};
}

base::Status Root::Flush() const {
  if (auto flushed = SyncToStorage(fd_.Get()); !flushed) {
    return FailOp("flush", path_, flushed.error());
  }
  return {};
}

base::Result<std::vector<std::string>> Root::List(std::string_view dir) const {
  auto fd = OpenBeneath(fd_.Get(), dir, O_RDONLY | O_DIRECTORY, 0, DefaultResolver());
  if (!fd) return FailOp("list", dir, fd.error());
  DIR* stream = ::fdopendir(fd->Get());
  if (stream == nullptr) return FailOpErrno("list", dir, errno);
  fd->Release();  // the stream owns it now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(stream);
  if (err != 0) return FailOpErrno("list", dir, err);
  return names;
}

}  // namespace fs
