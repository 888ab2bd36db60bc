#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/unique_fd.h"

namespace fs {

// Replaces `path` with `bytes` so readers see the old file or the new one whole: the bytes go to
// a ".publish-<random>" temporary beside the target, are flushed to stable storage and given
// exactly `mode` (whatever the umask), then renamed over the target, and the folder is flushed.
// No temporary is left behind on any way out, and the target is untouched when anything before
// the rename fails. Errors name the file or folder they concern.
base::Status AtomicFile(const std::string& path, std::string_view bytes, mode_t mode);

// The temporary behind AtomicFile, for content that is streamed rather than held in memory:
// created exclusively as ".publish-<random decimal>" (0600) in a directory, removed by the
// destructor unless Commit succeeded.
class TemporaryFile {
 public:
  static base::Result<TemporaryFile> Create(const std::string& dir);
  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  int Fd() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }
  // Flushes to stable storage, sets exactly `mode`, closes and renames onto `target`, then
  // flushes the target's folder so that the replacement survives a power cut.
  base::Status Commit(const std::string& target, mode_t mode);

 private:
  TemporaryFile(base::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  base::UniqueFd fd_;
  std::string name_;  // empty once committed or moved from
};

}  // namespace fs
