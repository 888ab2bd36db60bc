/*
 * Maps memory aligned for large pages and asks the kernel to back it with them.
 */
#include "internal/distribution/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace distribution {

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void AdviseLargePages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Less than one large page could never be given one.
  if (size < kLargePage) return;
  // madvise needs a page-aligned start, so the range shrinks inwards to whole pages: with
  // 4096-byte pages, 4100 rounds up to 8192. The advice is only a hint, hence the ignored result.
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const auto from = (begin + PageSize() - 1) / PageSize() * PageSize();
  const auto to = (begin + size) / PageSize() * PageSize();
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

// Failure is MAP_FAILED, not null. `size` must be a multiple of the page size, or the tail's
// munmap would get an unaligned address.
void* MapLargePages(std::size_t size) {
  // Mapped one large page longer, then trimmed at both ends to the boundary.
  void* raw = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return MAP_FAILED;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  // Both trims together give back exactly kLargePage; an already aligned start puts all of it in
  // the tail.
  if (std::size_t tail = kLargePage - (aligned - start); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  AdviseLargePages(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace distribution
