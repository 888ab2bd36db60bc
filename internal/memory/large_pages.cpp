#include "internal/memory/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace memory {

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* MapLargePages(std::size_t size) {
  // Mapped one large page longer, then trimmed at both ends to the boundary.
  void* raw = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  if (std::size_t tail = kLargePage - (aligned - start); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
#ifdef MADV_HUGEPAGE
  // Given before the memory is first touched, when the hint can still take effect.
  (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void UnmapLargePages(void* p, std::size_t size) { ::munmap(p, size); }

namespace {

std::size_t WholeLargePages(std::size_t size) {
  return (size + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

void* AllocateLargePages(std::size_t size) {
  void* p = MapLargePages(WholeLargePages(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeLargePages(void* p, std::size_t size) { UnmapLargePages(p, WholeLargePages(size)); }

}  // namespace memory
