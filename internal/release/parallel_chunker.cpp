#include "internal/release/parallel_chunker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace release {

// A block is full from kBlock bytes on; the chunk not yet ended when it fills, under kChunkMax
// bytes, starts the next one, so every chunk lies whole in one block.
constexpr std::size_t kBlockCapacity = ParallelChunker::kBlock + kChunkMax;

ParallelChunker::ParallelChunker(std::vector<std::uint64_t> forced, int threads)
    : cutter_(std::move(forced)) {
  const auto hashers = static_cast<std::size_t>(std::max(threads, 1));
  // One block for each hasher, the one being filled, and one more so that the caller need not
  // wait for the slowest hasher before it fills the next.
  blocks_.resize(hashers + 2);
  for (Block& b : blocks_) b.bytes.reset(new char[kBlockCapacity]);
  {
    base::MutexLock lock(mu_);
    isHashed_.assign(blocks_.size(), false);
  }
  threads_.reserve(hashers);
  for (std::size_t i = 0; i < hashers; ++i) threads_.emplace_back([this] { Hash(); });
}

ParallelChunker::~ParallelChunker() { Stop(); }

std::span<char> ParallelChunker::Next() {
  Block& b = Filling();
  return {b.bytes.get() + b.used, kBlockCapacity - b.used};
}

void ParallelChunker::Push(std::size_t n) {
  Block& b = Filling();
  assert(n <= kBlockCapacity - b.used);
  const std::size_t before = b.chunks.size();
  cutter_.Update({b.bytes.get() + b.used, n}, b.chunks);
  cut_ += b.chunks.size() - before;
  b.used += n;
  if (b.used >= kBlock) Dispatch();
}

std::vector<Chunk> ParallelChunker::Finish() {
  Block& b = Filling();
  const std::size_t before = b.chunks.size();
  cutter_.Finish(b.chunks);
  cut_ += b.chunks.size() - before;
  {
    base::MutexLock lock(mu_);
    isHashed_[filling_ % blocks_.size()] = false;
    dispatched_ = ++filling_;
  }
  work_.notify_one();
  while (taken_ < filling_) TakeOldest();
  Stop();
  return std::move(done_);
}

// Hands the full block to the hashers and starts the next one with the bytes of the chunk that
// has not ended yet.
void ParallelChunker::Dispatch() {
  if (filling_ + 1 - taken_ == blocks_.size()) TakeOldest();
  Block& full = Filling();
  Block& next = blocks_[(filling_ + 1) % blocks_.size()];
  const auto tail = static_cast<std::size_t>(cutter_.Offset() - cutter_.Start());
  assert(tail < kChunkMax && tail <= full.used);
  std::memcpy(next.bytes.get(), full.bytes.get() + full.used - tail, tail);
  next.base = cutter_.Start();
  next.used = tail;
  next.chunks.clear();
  {
    base::MutexLock lock(mu_);
    isHashed_[filling_ % blocks_.size()] = false;
    dispatched_ = ++filling_;
  }
  work_.notify_one();
}

// Waits for the oldest block given to the hashers and keeps its chunks.
void ParallelChunker::TakeOldest() {
  assert(taken_ < filling_);
  const std::size_t slot = taken_ % blocks_.size();
  {
    base::MutexLock lock(mu_);
    while (!isHashed_[slot]) mu_.Wait(hashed_);
  }
  const Block& b = blocks_[slot];
  done_.insert(done_.end(), b.chunks.begin(), b.chunks.end());
  ++taken_;
}

// Each hasher takes the next block given and hashes its chunks: the block is its alone until it
// says so.
void ParallelChunker::Hash() {
  // Fetched once: a digest named by EVP_sha256() is looked up again at every initialisation,
  // under a lock the other hashers share.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                      EVP_MD_free);
  const EVP_MD* md = sha ? sha.get() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  for (;;) {
    std::size_t k;
    {
      base::MutexLock lock(mu_);
      while (next_ == dispatched_ && !closing_) mu_.Wait(work_);
      if (closing_) return;
      k = next_++;
    }
    Block& b = blocks_[k % blocks_.size()];
    for (Chunk& c : b.chunks) {
      EVP_DigestInit_ex(ctx.get(), md, nullptr);
      EVP_DigestUpdate(ctx.get(), b.bytes.get() + (c.Offset - b.base), c.Length);
      EVP_DigestFinal_ex(ctx.get(), c.Hash.data(), nullptr);
    }
    {
      base::MutexLock lock(mu_);
      isHashed_[k % blocks_.size()] = true;
    }
    hashed_.notify_one();
  }
}

void ParallelChunker::Stop() {
  {
    base::MutexLock lock(mu_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace release
