#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "internal/base/thread_annotations.h"
#include "internal/release/chunking.h"

namespace release {

// Cuts a byte stream into exactly Chunker's chunks, the chunks hashed on threads of their own
// while the caller reads and cuts the next bytes: finding the cuts is sequential, but chunks,
// once cut, hash independently, and hashing is most of the cost.
//
// The stream passes through a few blocks of memory: the caller reads into the buffer Next
// gives, and once a block is full it goes to the hashers with the chunks that end in it, while
// the bytes of the chunk not yet ended move on to the next block. Memory: those blocks, about
// kBlock each, (threads + 2) of them, and the chunk list. One caller thread; every method but
// the destructor from it.
class ParallelChunker {
 public:
  static constexpr std::size_t kBlock = 2 << 20;

  // Cuts at `forced` as Chunker does; hashes on `threads` threads (at least one).
  ParallelChunker(std::vector<std::uint64_t> forced, int threads);
  // Stops the hashers; chunks not yet taken are dropped.
  ~ParallelChunker();
  ParallelChunker(const ParallelChunker&) = delete;
  ParallelChunker& operator=(const ParallelChunker&) = delete;

  // The buffer to read the next bytes of the stream into, the caller's until it pushes: never
  // empty, and more than kBlock bytes when a block has just begun.
  std::span<char> Next();
  // The first `n` bytes of the buffer Next gave are the next bytes of the stream. May wait for
  // the hashers to hand a block back.
  void Push(std::size_t n);
  // Ends the stream as Chunker::Finish does and answers every chunk, in stream order, hashed.
  // Nothing may follow.
  std::vector<Chunk> Finish();

  // How many chunks have been cut so far, hashed or not.
  std::size_t Cut() const { return cut_; }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::uint64_t base = 0;     // stream offset of bytes[0]
    std::size_t used = 0;       // bytes of the stream it holds
    std::vector<Chunk> chunks;  // that end in it, all within it
  };

  Block& Filling() { return blocks_[filling_ % blocks_.size()]; }
  void Dispatch();
  void TakeOldest();
  void Hash();
  void Stop();

  ChunkCutter cutter_;
  std::vector<Block> blocks_;  // a ring: block k is blocks_[k % size]
  std::vector<Chunk> done_;    // of the blocks taken back, in order
  std::size_t cut_ = 0;
  std::size_t filling_ = 0;  // the block the caller fills
  std::size_t taken_ = 0;    // blocks before this one are taken back
  base::Mutex mu_;
  std::condition_variable work_;    // a block to hash, or closing
  std::condition_variable hashed_;  // a block hashed
  // Blocks from taken_ to before dispatched_ are the hashers' until hashed.
  std::size_t dispatched_ GUARDED_BY(mu_) = 0;
  std::size_t next_ GUARDED_BY(mu_) = 0;        // the next block for a hasher
  std::vector<bool> isHashed_ GUARDED_BY(mu_);  // by ring slot
  bool closing_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace release
