#include "internal/update/check_ahead.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>

#include "internal/update/local_check.h"

namespace update {

using fs::Root;
using release::File;

namespace {

// Each hashing thread's scratch buffer: large reads, still small beside the window.
constexpr std::size_t kBuffer = 256 * 1024;
// Even an empty file costs an open and a look; counting each entry as at least this much keeps
// a long run of tiny files from racing arbitrarily far ahead.
constexpr std::int64_t kLeastCost = 4096;
// How long the caller waits between looks at its context.
constexpr auto kContextPoll = std::chrono::milliseconds(20);

}  // namespace

CheckAhead::CheckAhead(const Root& root, std::span<const File> files, int threads,
                       std::int64_t window)
    : root_(root), files_(files), window_(window), answers_(files.size(), kPending) {
  const auto count =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), files.size());
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

CheckAhead::~CheckAhead() {
  {
    base::MutexLock lock(mu_);
    stop_ = true;
  }
  room_.notify_all();
  for (auto& t : threads_) t.join();
}

std::int64_t CheckAhead::Cost(std::size_t i) const { return std::max(files_[i].Size, kLeastCost); }

bool CheckAhead::Room() const {
  assert(next_ >= cursor_);
  // The entry the caller waits for always starts, however large.
  return next_ == cursor_ || ahead_ + Cost(next_) <= window_;
}

void CheckAhead::Work() {
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  base::MutexLock lock(mu_);
  for (;;) {
    while (!stop_ && next_ != files_.size() && !Room()) mu_.Wait(room_);
    if (stop_ || next_ == files_.size()) return;
    const std::size_t i = next_++;
    if (i > cursor_) ahead_ += Cost(i);
    lock.Unlock();
    bool same = matches(root_, files_[i], {buffer.get(), kBuffer}, stop_);
    lock.Lock();
    answers_[i] = same ? kMatches : kDiffers;
    if (i == cursor_) answered_.notify_one();
  }
}

std::optional<bool> CheckAhead::Next(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  const std::size_t i = cursor_;
  while (answers_[i] == kPending) {
    // The context has no hook into this condition variable; polling bounds how long a
    // cancellation goes unnoticed, even while a large file is being hashed.
    if (ctx.Done()) return std::nullopt;
    mu_.WaitFor(answered_, kContextPoll);
  }
  const bool same = answers_[i] == kMatches;
  ++cursor_;
  // The new cursor's entry no longer counts as ahead; its room goes to the entries after it.
  if (cursor_ < next_) ahead_ -= Cost(cursor_);
  assert(ahead_ >= 0);
  lock.Unlock();
  room_.notify_all();
  return same;
}

}  // namespace update
