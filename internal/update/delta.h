#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace update {

// Entries from this size on are worth one request for their chunk index: below it, what a
// delta could save does not pay for the request.
inline constexpr std::int64_t kDeltaFloor = 1 << 20;

// Receives, while a delta stages content, the bytes of the new file made ready and how many of
// those came from local data. The sum of `done` is always what the staged file holds.
using DeltaSink = std::function<void(std::int64_t done, std::int64_t reused)>;

// What a delta left staged.
struct DeltaOutcome {
  // The staged file holds exactly the entry's content, size and digest checked, and is flushed.
  bool complete = false;
  // What the sink was given in all: the bytes staged, and how many of them were reused.
  std::int64_t done = 0;
  std::int64_t reused = 0;
};

// Turns the reports of a download that takes over from a delta into reports of the same pass.
// The download counts the staged bytes again from zero; the first bytes it counts were already
// reported by the delta, and reused bytes it throws away (a restart from zero) stop counting as
// reused.
class DeltaCarry {
 public:
  explicit DeltaCarry(const DeltaOutcome& delta) : reported_(delta.done), reused_(delta.reused) {}

  // For one delta of the download: the done and reused deltas to report.
  std::pair<std::int64_t, std::int64_t> Take(std::int64_t delta) {
    seen_ += delta;
    const std::int64_t done = seen_ - reported_;
    reported_ = seen_;
    const std::int64_t kept = std::min(reused_, std::max<std::int64_t>(seen_, 0));
    const std::int64_t reused = kept - reused_;
    reused_ = kept;
    return {done, reused};
  }

 private:
  std::int64_t seen_ = 0;  // what the download has counted
  std::int64_t reported_;  // what the pass has been told of this content
  std::int64_t reused_;    // of which reused
};

}  // namespace update
