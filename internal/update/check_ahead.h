#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/thread_annotations.h"
#include "internal/fs/root.h"
#include "internal/memory/split_work.h"
#include "internal/release/documents.h"

namespace update {

// Whether each manifest entry already matches on disk (`matches`), answered in manifest order
// to one caller while several threads hash the entries that follow. The answers are exactly
// those of calling `matches` on each entry in turn; only the time they take changes.
//
// Read-ahead is bounded: beyond the entry the caller is waiting for, an entry is started only
// while the sizes of the started entries after it fit in `window` bytes, so hashing never runs
// far ahead of the caller's reports, and work thrown away when the caller stops early is small.
class CheckAhead {
 public:
  // Starts up to `threads` hashing threads over `files`. `root` and `files` must outlive this.
  CheckAhead(const fs::Root& root, std::span<const release::File> files, int threads,
             std::int64_t window);
  // Hashing under way gives up at its next read; every thread is joined.
  ~CheckAhead();
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;

  // Whether files[i] matches, for i = 0, 1, 2 ... on successive calls, from one thread. Waits
  // for the answer; nullopt once `ctx` is done first (noticed within a few tens of
  // milliseconds, also in the middle of a large file).
  std::optional<bool> Next(const base::Context& ctx);

 private:
  enum Answer : std::uint8_t { kPending, kMatches, kDiffers };

  void Work();
  // Whether the next entry may start now.
  bool Room() const REQUIRES(mu_);
  std::int64_t Cost(std::size_t i) const;

  const fs::Root& root_;
  const std::span<const release::File> files_;
  const std::int64_t window_;
  std::atomic<bool> stop_{false};
  base::Mutex mu_;
  std::condition_variable room_;            // hashing threads wait here for room in the window
  std::condition_variable answered_;        // the caller waits here for its entry
  std::size_t cursor_ GUARDED_BY(mu_) = 0;  // the entry the caller asks for next
  std::size_t next_ GUARDED_BY(mu_) = 0;    // the next entry to start; never below cursor_
  std::int64_t ahead_ GUARDED_BY(mu_) = 0;  // Cost of started entries after cursor_
  std::vector<Answer> answers_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_;
};

}  // namespace update
