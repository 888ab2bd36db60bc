#include "internal/update/local_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "internal/fs/hash.h"

namespace update {

using fs::Hash;
using fs::HashResult;

namespace {

using fs::Root;
using release::File;

// Anything but a regular file (directory, FIFO, socket, device) can never match: reading it
// could block, have side effects, or never end.
bool RegularOfSize(const struct stat& st, std::int64_t size) {
  return S_ISREG(st.st_mode) && st.st_size == size;
}

// Reads through to `in` until `stop` is set, then fails as a cancelled read.
class StoppableReader final : public base::Reader {
 public:
  StoppableReader(base::Reader& in, const std::atomic<bool>& stop) : in_(in), stop_(stop) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (stop_.load(std::memory_order_relaxed)) return base::FailErrno(ECANCELED);
    return in_.Read(buffer);
  }

 private:
  base::Reader& in_;
  const std::atomic<bool>& stop_;
};

// Size of the scratch buffer of a single matches call.
constexpr std::size_t kHashBuffer = 256 * 1024;

}  // namespace

bool matches(const Root& root, const File& entry) {
  std::unique_ptr<char[]> buffer(new char[kHashBuffer]);
  const std::atomic<bool> never{false};
  return matches(root, entry, {buffer.get(), kHashBuffer}, never);
}

bool matches(const Root& root, const File& entry, std::span<char> buffer,
             const std::atomic<bool>& stop) {
  // Looking before opening keeps devices and FIFOs from being opened at all; the non-blocking
  // open and the second look cover a name that changes in between.
  auto before = root.Stat(entry.Path.view());
  if (!before || !RegularOfSize(*before, entry.Size)) return false;
  auto fd = root.OpenFile(entry.Path.view(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0 || !RegularOfSize(st, entry.Size)) return false;
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(fd->Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  base::FdReader file(fd->Get());
  StoppableReader reader(file, stop);
  HashResult h = Hash(reader, buffer);
  return !h.err && h.size == entry.Size && h.digest == entry.SHA256;
}

}  // namespace update
