#include "internal/update/block_hasher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cassert>

namespace update {
namespace {

// Blocks that wait before an idle thread is woken for them.
constexpr std::size_t kWakeAfter = 4;

}  // namespace

BlockHasher::BlockHasher(std::size_t most, int checkers) : most_(most) {
  for (auto& slot : slots_) slot.reset(new char[most_]);
  hasher_ = std::thread([this] { Hash(); });
  for (int i = 0; i < std::max(checkers, 1); ++i) checkers_.emplace_back([this] { Check(); });
}

BlockHasher::~BlockHasher() { Stop(); }

std::span<char> BlockHasher::Next() {
  base::MutexLock lock(mu_);
  if (pushed_ - released_ == kSlots) WakeAll();
  while (pushed_ - released_ == kSlots) mu_.Wait(freed_);
  return {slots_[pushed_ % kSlots].get(), most_};
}

// Makes the next block `n` bytes long; answers its slot.
std::size_t BlockHasher::Take(std::size_t n) {
  assert(n <= most_);
  assert(pushed_ - released_ < kSlots);
  const std::size_t slot = pushed_ % kSlots;
  lengths_[slot] = n;
  ++pushed_;
  return slot;
}

// Wakes whoever sleeps while there is work, however little: the caller is about to wait.
void BlockHasher::WakeAll() {
  if (hasherIdle_) hashWork_.notify_one();
  if (idleCheckers_ > 0) checkWork_.notify_all();
}

void BlockHasher::Push(std::size_t n) {
  base::MutexLock lock(mu_);
  const std::size_t slot = Take(n);
  unchecked_[slot] = false;
  checked_[slot] = true;
  good_[slot] = true;
  if (hasherIdle_ && pushed_ - hashed_ >= kWakeAfter) hashWork_.notify_one();
}

void BlockHasher::Push(std::size_t n, const release::ChunkHash& expected) {
  base::MutexLock lock(mu_);
  const std::size_t slot = Take(n);
  expected_[slot] = expected;
  unchecked_[slot] = true;
  checked_[slot] = false;
  ++toCheck_;
  if (hasherIdle_ && pushed_ - hashed_ >= kWakeAfter) hashWork_.notify_one();
  if (idleCheckers_ > 0 && toCheck_ >= kWakeAfter) checkWork_.notify_one();
}

BlockHasher::Checks BlockHasher::Settled() {
  base::MutexLock lock(mu_);
  return checks_;
}

BlockHasher::Checks BlockHasher::WaitSettled() {
  base::MutexLock lock(mu_);
  if (released_ != pushed_) WakeAll();
  while (released_ != pushed_) mu_.Wait(freed_);
  return checks_;
}

std::string BlockHasher::Finish() {
  Stop();
  return hash_.Finish();
}

void BlockHasher::Stop() {
  {
    base::MutexLock lock(mu_);
    closing_ = true;
  }
  hashWork_.notify_all();
  checkWork_.notify_all();
  if (hasher_.joinable()) hasher_.join();
  for (std::thread& t : checkers_) {
    if (t.joinable()) t.join();
  }
}

// Blocks hashed and checked give their buffers back, in order, and their checks count.
void BlockHasher::Release() {
  while (released_ < hashed_ && checked_[released_ % kSlots]) {
    if (!checks_.failed) {
      if (good_[released_ % kSlots]) {
        ++checks_.good;
      } else {
        checks_.failed = true;
      }
    }
    ++released_;
  }
}

// Hashes every block pushed, also those still waiting when the caller stops.
void BlockHasher::Hash() {
  for (;;) {
    std::size_t slot, n;
    {
      base::MutexLock lock(mu_);
      while (hashed_ == pushed_ && !closing_) {
        hasherIdle_ = true;
        mu_.Wait(hashWork_);
        hasherIdle_ = false;
      }
      if (hashed_ == pushed_) return;
      slot = hashed_ % kSlots;
      n = lengths_[slot];
    }
    hash_.Update({slots_[slot].get(), n});
    {
      base::MutexLock lock(mu_);
      ++hashed_;
      Release();
    }
    freed_.notify_one();
  }
}

// Each checker takes the next block pushed with a hash, oldest first, and checks it: several may
// check blocks at once, each reading its block beside the hasher.
void BlockHasher::Check() {
  // Fetched once: a digest named by EVP_sha256() is looked up again at every initialisation,
  // under a lock the other threads share.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                      EVP_MD_free);
  const EVP_MD* md = sha ? sha.get() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  for (;;) {
    std::size_t slot, n;
    release::ChunkHash expected;
    {
      base::MutexLock lock(mu_);
      for (;;) {
        // Blocks given back were checked, or needed no check.
        nextCheck_ = std::max(nextCheck_, released_);
        while (nextCheck_ < pushed_ && !unchecked_[nextCheck_ % kSlots]) ++nextCheck_;
        if (nextCheck_ < pushed_ || closing_) break;
        ++idleCheckers_;
        mu_.Wait(checkWork_);
        --idleCheckers_;
      }
      if (closing_) return;
      slot = nextCheck_ % kSlots;
      ++nextCheck_;
      unchecked_[slot] = false;
      --toCheck_;
      n = lengths_[slot];
      expected = expected_[slot];
    }
    release::ChunkHash got{};
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), slots_[slot].get(), n);
    EVP_DigestFinal_ex(ctx.get(), got.data(), nullptr);
    {
      base::MutexLock lock(mu_);
      checked_[slot] = true;
      good_[slot] = got == expected;
      Release();
    }
    freed_.notify_one();
  }
}

}  // namespace update
