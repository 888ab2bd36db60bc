#pragma once

#include <condition_variable>
#include <cstddef>
#include <thread>

#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"

namespace fs {

// Hashes a run of bytes that the caller is still filling, on a thread of its own: hashing a large
// document then overlaps its transfer, which mostly waits on the network. The bytes handed over
// must neither change nor move until the hasher is destroyed, which happens once every byte handed
// over is in `hash`; the caller may then go on updating `hash` itself.
class HashBehind {
 public:
  HashBehind(HashStream& hash, const char* data);
  ~HashBehind();
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;

  // The first `size` bytes from `data` are final and may be hashed. Never shrinks.
  void Extend(std::size_t size);

 private:
  void Run();

  HashStream& hash_;
  const char* const data_;
  base::Mutex mu_;
  std::condition_variable cv_;
  std::size_t ready_ GUARDED_BY(mu_) = 0;
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace fs
