#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace memory {

// Threads for checking: the cores this process may run on, at most 8.
int CheckThreads();

// Threads for one pass over `entries` manifest entries: CheckThreads for a long list, one for a
// short list, which a single thread finishes before others could be started.
int ThreadsFor(std::size_t entries);

// Runs `work(begin, end)` over [0, n) cut into at most `parts` contiguous ranges of near equal
// size, each on a thread of its own but the first, which runs on the caller's; returns when all
// have. Work on distinct ranges must touch distinct data.
template <class Work>
void ForEachRange(std::size_t n, int parts, Work&& work) {
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(parts, 1)), std::max<std::size_t>(n, 1));
  auto range = [&](std::size_t k) { return std::pair{n * k / count, n * (k + 1) / count}; };
  std::vector<std::jthread> others;
  others.reserve(count - 1);
  for (std::size_t k = 1; k < count; ++k) {
    others.emplace_back([&work, r = range(k)] { work(r.first, r.second); });
  }
  auto [begin, end] = range(0);
  work(begin, end);
}

}  // namespace memory
