#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace memory {

// Large pages where the system offers them: a table of many megabytes then costs a handful of
// page faults instead of thousands, which on a virtual machine are each far from free.
inline constexpr std::size_t kLargePage = 2 << 20;

// The system's page size.
std::size_t PageSize();

// `size` bytes (a multiple of kLargePage) of fresh memory starting on a large page boundary, which
// the system is asked to back with large pages where it can (only a hint), or null with errno
// set. Given back with UnmapLargePages and the same size.
void* MapLargePages(std::size_t size);
void UnmapLargePages(void* p, std::size_t size);

// MapLargePages for an allocator: `size` rounded up to whole large pages, or std::bad_alloc.
void* AllocateLargePages(std::size_t size);
void FreeLargePages(void* p, std::size_t size);

// Allocates tables of at least half a large page with MapLargePages, and smaller ones as
// std::allocator does: for the big private tables of one pass over a manifest.
template <class T>
class LargePageAllocator {
 public:
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (!Large(n)) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateLargePages(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (!Large(n)) return std::allocator<T>().deallocate(p, n);
    FreeLargePages(p, n * sizeof(T));
  }
  friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }

 private:
  // From half a large page on: rounding such a table up to whole large pages costs less memory
  // than its page faults would cost time.
  static bool Large(std::size_t n) { return n * sizeof(T) >= kLargePage / 2; }
};

}  // namespace memory
