#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"

namespace update {

// The SHA-256 of blocks handed over in order, computed on a thread of its own while the caller
// prepares the next ones: assembling a file hashes each chunk to check it, and the whole file
// besides, and the two need not wait for each other. Its buffers are the only memory it takes.
class BlockHasher {
 public:
  static constexpr std::size_t kSlots = 4;

  // Blocks of at most `most` bytes.
  explicit BlockHasher(std::size_t most);
  ~BlockHasher();
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  // The buffer to fill with the next block, the caller's until it pushes; waits until the
  // hasher has given one back.
  std::span<char> Next();
  // The first `n` bytes of the buffer Next gave are the next block.
  void Push(std::size_t n);
  // The digest of every block pushed, as 64 lower-case hexadecimal characters. Nothing may
  // follow.
  std::string Finish();

 private:
  void Run();
  void Stop();

  const std::size_t most_;
  std::array<std::unique_ptr<char[]>, kSlots> slots_;
  fs::HashStream hash_;  // the hasher thread's alone until it is joined
  base::Mutex mu_;
  std::condition_variable cv_;
  std::size_t pushed_ GUARDED_BY(mu_) = 0;
  std::size_t hashed_ GUARDED_BY(mu_) = 0;
  std::array<std::size_t, kSlots> lengths_ GUARDED_BY(mu_){};
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace update
