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
// to one caller while several threads hash the entries. The answers are exactly those of calling
// `matches` on each entry in turn; only the time they take changes.
//
// Every thread stays busy while entries are left. A free thread takes the entry the caller waits
// for when no thread hashes it yet, and otherwise the largest entry not started, so that large
// files start early instead of leaving the other threads idle while one of them finishes a pack
// at the end. Hashing ahead holds no file data beyond each thread's fixed buffer, and work thrown
// away when the caller stops early ends at the next read of each file under way.
class CheckAhead {
 public:
  // Starts up to `threads` hashing threads over `files`, never more than ThreadsFor allows.
  // `root` and `files` must outlive this.
  CheckAhead(const fs::Root& root, std::span<const release::File> files, int threads);
  // Hashing under way gives up at its next read; every thread is joined.
  ~CheckAhead();
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;

  // Whether files[i] matches, for i = 0, 1, 2 ... on successive calls, from one thread. Waits
  // for the answer; nullopt once `ctx` is done first (noticed within a few tens of
  // milliseconds, also in the middle of a large file).
  std::optional<bool> Next(const base::Context& ctx);

  // The threads worth starting for `files`, at most `most`: one per few MiB of work, counting
  // each entry's opening as some bytes of hashing, so a release of a few small files is checked
  // by one thread instead of waiting for eight to start and end.
  static int ThreadsFor(std::span<const release::File> files, int most);

 private:
  enum Answer : std::uint8_t { kWaiting, kHashing, kMatches, kDiffers };

  void Work();
  // The entry a free thread hashes next, now marked as hashing; nullopt once all have started.
  std::optional<std::size_t> Take() REQUIRES(mu_);

  const fs::Root& root_;
  const std::span<const release::File> files_;
  // Entry indices by size, largest first, ties in manifest order. Set before any thread starts.
  std::vector<std::uint32_t> largestFirst_;
  std::atomic<bool> stop_{false};
  base::Mutex mu_;
  std::condition_variable answered_;              // the caller waits here for its entry
  std::size_t cursor_ GUARDED_BY(mu_) = 0;        // the entry the caller asks for next
  std::size_t largestTaken_ GUARDED_BY(mu_) = 0;  // entries of largestFirst_ looked at so far
  std::vector<Answer> answers_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_;
};

}  // namespace update
