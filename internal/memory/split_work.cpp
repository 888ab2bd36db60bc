#include "internal/memory/split_work.h"

#include <sched.h>

namespace memory {

int CheckThreads() {
  constexpr int kMostThreads = 8;
  int cores = 0;
#ifdef __linux__
  // The affinity mask, not the machine's size: a process pinned to two cores has two.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMostThreads);
}

int ThreadsFor(std::size_t entries) {
  constexpr std::size_t kSplitFrom = 8192;
  return entries < kSplitFrom ? 1 : CheckThreads();
}

}  // namespace memory
