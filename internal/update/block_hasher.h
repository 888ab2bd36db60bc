#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"
#include "internal/release/chunking.h"

namespace update {

// The SHA-256 of blocks handed over in order, computed on a thread of its own while the caller
// prepares the next ones; and for a block pushed with the hash it must have, that check, on
// threads of their own too. Assembling a file copies chunks whose hashes were checked once
// already and must be checked again (their source may have changed since), and hashes the whole
// file besides: none of it need hold up the copying. Its buffers are the only memory it takes.
//
// Checks are reported in push order: Settled says how many blocks from the first are checked
// and good, and whether the block after them failed. A buffer is handed out again only once its
// block is both hashed and checked.
class BlockHasher {
 public:
  static constexpr std::size_t kSlots = 16;

  // Blocks of at most `most` bytes; checks on `checkers` threads (at least one).
  explicit BlockHasher(std::size_t most, int checkers = 1);
  ~BlockHasher();
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  // The buffer to fill with the next block, the caller's until it pushes; waits until a block
  // before is hashed and checked.
  std::span<char> Next();
  // The first `n` bytes of the buffer Next gave are the next block, good as they are.
  void Push(std::size_t n);
  // As Push, the block good only if its SHA-256 is `expected`.
  void Push(std::size_t n, const release::ChunkHash& expected);

  struct Checks {
    std::size_t good = 0;  // blocks from the first, all checked and good
    bool failed = false;   // the block after them is checked and bad
    bool operator==(const Checks&) const = default;
  };
  // What is known now, without waiting.
  Checks Settled();
  // Once every block pushed is checked.
  Checks WaitSettled();

  // The digest of every block pushed, as 64 lower-case hexadecimal characters. Nothing may
  // follow.
  std::string Finish();

 private:
  void Hash();
  void Check();
  std::size_t Take(std::size_t n) REQUIRES(mu_);
  void WakeAll() REQUIRES(mu_);
  void Release() REQUIRES(mu_);
  void Stop();

  const std::size_t most_;
  std::array<std::unique_ptr<char[]>, kSlots> slots_;
  fs::HashStream hash_;  // the hasher thread's alone until it is joined
  base::Mutex mu_;
  std::condition_variable hashWork_;   // blocks pushed, or closing
  std::condition_variable checkWork_;  // blocks pushed with a hash, or closing
  std::condition_variable freed_;      // a block hashed and checked
  std::size_t pushed_ GUARDED_BY(mu_) = 0;
  std::size_t hashed_ GUARDED_BY(mu_) = 0;     // blocks, from the first, in hash_
  std::size_t nextCheck_ GUARDED_BY(mu_) = 0;  // the first block no checker has taken
  std::size_t released_ GUARDED_BY(mu_) = 0;   // blocks, from the first, hashed and checked
  std::array<std::size_t, kSlots> lengths_ GUARDED_BY(mu_){};
  std::array<release::ChunkHash, kSlots> expected_ GUARDED_BY(mu_){};
  std::array<bool, kSlots> unchecked_ GUARDED_BY(mu_){};  // pushed with a hash, not yet taken
  std::array<bool, kSlots> checked_ GUARDED_BY(mu_){};
  std::array<bool, kSlots> good_ GUARDED_BY(mu_){};
  Checks checks_ GUARDED_BY(mu_);
  // Threads asleep for want of work, woken only once a few blocks wait for them: one wake-up per
  // chunk costs the caller more than copying the chunk does.
  bool hasherIdle_ GUARDED_BY(mu_) = false;
  int idleCheckers_ GUARDED_BY(mu_) = 0;
  std::size_t toCheck_ GUARDED_BY(mu_) = 0;  // blocks pushed with a hash, not yet taken
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread hasher_;
  std::vector<std::thread> checkers_;
};

}  // namespace update
