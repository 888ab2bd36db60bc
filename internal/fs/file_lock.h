#pragma once

#include <string>

#include "internal/base/error.h"

namespace fs {

// An exclusive lock on an installation directory, shared with every other launcher, game and
// publisher process. Held until Close or until the object goes away.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Releases the lock. A lock never taken reports an invalid argument; a second Close reports
  // that the file is already closed and touches no descriptor.
  base::Status Close();

 private:
  friend base::Result<FileLock> Lock(const std::string& dir);
  enum class State { kNone, kOpen, kClosed };
  explicit FileLock(int fd) : f_(fd), state_(State::kOpen) {}
  int f_ = -1;
  State state_ = State::kNone;
};

// The lock file's name inside the installation directory.
inline constexpr const char* kLockFileName = ".temberyl.lock";

// Creates `dir` (an absolute path) with its parents, opens or creates the empty lock file
// (0600, close-on-exec) and takes the lock without waiting.
base::Result<FileLock> Lock(const std::string& dir);

}  // namespace fs
