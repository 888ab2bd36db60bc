#include "internal/update/check_ahead.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

#include "internal/update/local_check.h"

namespace update {

using fs::Root;
using release::File;

namespace {

// Each hashing thread's scratch buffer: large reads, and the only memory hashing holds.
constexpr std::size_t kBuffer = 256 * 1024;
// How long the caller waits between looks at its context.
constexpr auto kContextPoll = std::chrono::milliseconds(20);
// The work one more thread must have to be worth its start and its join, in bytes hashed (about
// 7 ms at 1.2 GB/s against some 50 us), and what the opening, looks and closing of one entry
// cost in the same bytes (some 25 us).
constexpr std::int64_t kWorkPerThread = std::int64_t{8} << 20;
constexpr std::int64_t kEntryWork = 32 << 10;

}  // namespace

CheckAhead::CheckAhead(const Root& root, std::span<const File> files, int threads)
    : root_(root), files_(files), largestFirst_(files.size()), answers_(files.size(), kWaiting) {
  assert(files.size() <= std::numeric_limits<std::uint32_t>::max());
  std::iota(largestFirst_.begin(), largestFirst_.end(), std::uint32_t{0});
  std::ranges::stable_sort(largestFirst_, std::ranges::greater{},
                           [&](std::uint32_t i) { return files[i].Size; });
  const int count = ThreadsFor(files, threads);
  threads_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

int CheckAhead::ThreadsFor(std::span<const File> files, int most) {
  if (files.empty()) return 0;
  std::int64_t work = 0;
  for (const File& f : files) work += kEntryWork + f.Size;
  const std::int64_t worth = (work + kWorkPerThread - 1) / kWorkPerThread;
  const std::int64_t cap =
      std::min<std::int64_t>(std::max(most, 1), static_cast<std::int64_t>(files.size()));
  return static_cast<int>(std::clamp<std::int64_t>(worth, 1, cap));
}

CheckAhead::~CheckAhead() {
  stop_ = true;
  for (auto& t : threads_) t.join();
}

std::optional<std::size_t> CheckAhead::Take() {
  // The caller's entry first: without it no report can go out, however busy the threads are.
  if (cursor_ < answers_.size() && answers_[cursor_] == kWaiting) {
    answers_[cursor_] = kHashing;
    return cursor_;
  }
  while (largestTaken_ < largestFirst_.size()) {
    const std::size_t i = largestFirst_[largestTaken_++];
    if (answers_[i] == kWaiting) {
      answers_[i] = kHashing;
      return i;
    }
  }
  return std::nullopt;
}

void CheckAhead::Work() {
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  base::MutexLock lock(mu_);
  while (!stop_) {
    const std::optional<std::size_t> i = Take();
    if (!i) return;
    lock.Unlock();
    const bool same = matches(root_, files_[*i], {buffer.get(), kBuffer}, stop_);
    lock.Lock();
    answers_[*i] = same ? kMatches : kDiffers;
    if (*i == cursor_) answered_.notify_one();
  }
}

std::optional<bool> CheckAhead::Next(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  const std::size_t i = cursor_;
  while (answers_[i] == kWaiting || answers_[i] == kHashing) {
    // The context has no hook into this condition variable; polling bounds how long a
    // cancellation goes unnoticed, even while a large file is being hashed.
    if (ctx.Done()) return std::nullopt;
    mu_.WaitFor(answered_, kContextPoll);
  }
  ++cursor_;
  return answers_[i] == kMatches;
}

}  // namespace update
