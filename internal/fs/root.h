#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/unique_fd.h"

namespace fs {

// A directory handle that confines every operation to one directory tree. Names are relative,
// with "/" between segments; "..", absolute names and symbolic links that lead outside the tree
// are refused, links that stay inside are followed. Safe to share between threads.
class Root {
 public:
  // Opens an existing directory.
  static base::Result<Root> Open(const std::string& dir);

  // open(2) of a name beneath the root; `flags` as for open (O_CLOEXEC is always added).
  base::Result<base::UniqueFd> OpenFile(std::string_view name, int flags, mode_t mode = 0) const;
  // Creates the directory and its missing parents, each with `mode` (less the umask).
  base::Status MkdirAll(std::string_view name, mode_t mode) const;
  base::Result<struct stat> Stat(std::string_view name) const;
  base::Status Chmod(std::string_view name, mode_t mode) const;
  // Replaces `to` with `from` in one step.
  base::Status Rename(std::string_view from, std::string_view to) const;
  // Removes a file (not a directory); a missing name is not an error.
  base::Status Remove(std::string_view name) const;
  // Flushes the root directory's own entries to stable storage, so that a rename in it that was
  // reported as done survives a power cut.
  base::Status Flush() const;
  // The names in a directory beneath the root, "." and ".." left out, in no defined order.
  base::Result<std::vector<std::string>> List(std::string_view dir) const;

  const std::string& Path() const { return path_; }

 private:
  Root(base::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::UniqueFd fd_;
  std::string path_;
};

}  // namespace fs
