#include "internal/memory/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/base/error.h"
#include "internal/memory/large_pages.h"

namespace memory {
namespace {

// Fresh small pages, or null with errno set.
void* MapSmallPages(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Pages are given back a large page at a time: each call costs a system call and a TLB flush,
// and giving back part of a large page would split it.
constexpr std::size_t kReleaseStep = kLargePage;
// Buffers from this size on are given large pages.
constexpr std::size_t kLargeFrom = 4 * kLargePage;

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

PageBuffer::~PageBuffer() { Unmap(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void PageBuffer::Unmap() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
}

base::Status PageBuffer::Reserve(std::size_t total) {
  if (total <= capacity_) return {};
  // A small document keeps small pages: one large page would cost more memory than it holds.
  const bool large = total >= kLargeFrom;
  const std::size_t capacity = RoundUp(total, large ? kLargePage : PageSize());
  void* fresh = large ? MapLargePages(capacity) : MapSmallPages(capacity);
  if (fresh == nullptr) return base::FailErrno(errno);
  // Only a buffer that outgrew its reservation is moved, before anything was released.
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  Unmap();
  data_ = static_cast<char*>(fresh);
  capacity_ = capacity;
  return {};
}

base::Status PageBuffer::Append(std::span<const char> bytes) {
  if (bytes.empty()) return {};
  if (size_ + bytes.size() > capacity_) {
    // Without a length to go by, doubling keeps the moves few.
    RETURN_IF_ERROR(Reserve(std::max(size_ + bytes.size(), 2 * capacity_)));
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return {};
}

void PageBuffer::Release(std::size_t offset) {
  offset = std::min(offset, size_);
  // Once everything has been consumed, the last page goes too, however little of it was used.
  const std::size_t end =
      offset == size_ ? RoundUp(size_, PageSize()) : offset / kReleaseStep * kReleaseStep;
  if (end <= released_ || (end - released_ < kReleaseStep && offset < size_)) return;
  (void)::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

}  // namespace memory
