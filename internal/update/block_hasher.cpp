#include "internal/update/block_hasher.h"

#include <cassert>

namespace update {

BlockHasher::BlockHasher(std::size_t most) : most_(most) {
  for (auto& slot : slots_) slot.reset(new char[most_]);
  thread_ = std::thread([this] { Run(); });
}

BlockHasher::~BlockHasher() { Stop(); }

std::span<char> BlockHasher::Next() {
  base::MutexLock lock(mu_);
  while (pushed_ - hashed_ == kSlots) mu_.Wait(cv_);
  return {slots_[pushed_ % kSlots].get(), most_};
}

void BlockHasher::Push(std::size_t n) {
  assert(n <= most_);
  {
    base::MutexLock lock(mu_);
    assert(pushed_ - hashed_ < kSlots);
    lengths_[pushed_ % kSlots] = n;
    ++pushed_;
  }
  cv_.notify_all();
}

std::string BlockHasher::Finish() {
  Stop();
  return hash_.Finish();
}

void BlockHasher::Stop() {
  if (!thread_.joinable()) return;
  {
    base::MutexLock lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// Hashes every block pushed, also those still waiting when the caller stops.
void BlockHasher::Run() {
  for (;;) {
    std::size_t slot, n;
    {
      base::MutexLock lock(mu_);
      while (hashed_ == pushed_ && !closing_) mu_.Wait(cv_);
      if (hashed_ == pushed_) return;
      slot = hashed_ % kSlots;
      n = lengths_[slot];
    }
    hash_.Update({slots_[slot].get(), n});
    {
      base::MutexLock lock(mu_);
      ++hashed_;
    }
    cv_.notify_all();
  }
}

}  // namespace update
