#include "internal/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/fs/sync.h"

namespace fs {
namespace {

std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

base::Result<TemporaryFile> TemporaryFile::Create(const std::string& dir) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    std::string name = dir + "/.publish-" + std::to_string(random() % 10'000'000'000u);
    base::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return TemporaryFile(std::move(fd), std::move(name));
    // A clash with an existing name just means another draw.
    if (errno != EEXIST) return base::FailWrap("open " + name, base::Error::FromErrno(errno));
  }
}

TemporaryFile::~TemporaryFile() {
  fd_.Reset();
  if (!name_.empty()) ::unlink(name_.c_str());
}

// Every error names the file it concerns: the temporary until the rename, then the folder.
base::Status TemporaryFile::Commit(const std::string& target, mode_t mode) {
  base::Status done = SyncToStorage(fd_.Get());
  if (!done) done = base::FailWrap("flush " + name_, done.error());
  // fchmod is not subject to the umask, so the bits come out exactly as asked.
  if (done && ::fchmod(fd_.Get(), mode) != 0) {
    done = base::FailWrap("chmod " + name_, base::Error::FromErrno(errno));
  }
  int closed = ::close(fd_.Release());
  if (done && closed != 0) done = base::FailWrap("close " + name_, base::Error::FromErrno(errno));
  if (done && ::rename(name_.c_str(), target.c_str()) != 0) {
    done = base::FailWrap("rename " + name_ + " " + target, base::Error::FromErrno(errno));
  }
  if (!done) return done;
  name_.clear();
  // Without this a power cut can bring back the old file after a replacement reported as done.
  return SyncDirectory(ParentOf(target));
}

base::Status AtomicFile(const std::string& path, std::string_view bytes, mode_t mode) {
  RETURN_IF_ERROR(MakeDirs(ParentOf(path)));
  auto temporary = TemporaryFile::Create(ParentOf(path));
  if (!temporary) return std::unexpected(temporary.error());
  if (auto written = base::WriteAll(temporary->Fd(), bytes); !written) {
    return base::FailWrap("write " + temporary->Name(), written.error());
  }
  return temporary->Commit(path, mode);
}

}  // namespace fs
