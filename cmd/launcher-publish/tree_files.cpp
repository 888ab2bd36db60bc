#include "cmd/launcher-publish/tree_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace publisher {

base::Result<std::vector<TreeFile>> RegularFiles(const std::string& dir) {
  using Clock = std::chrono::system_clock;
  std::vector<TreeFile> out;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(::opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT) return out;
    return base::FailWrap("open " + dir, base::Error::FromErrno(errno));
  }
  while (dirent* e = ::readdir(d.get())) {
    struct stat st {};
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    auto since =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    out.push_back({e->d_name, st.st_size,
                   Clock::time_point(std::chrono::duration_cast<Clock::duration>(since))});
  }
  return out;
}

}  // namespace publisher
