#include "internal/distribution/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace distribution {
namespace {

// Large pages where the system offers them: a document of many megabytes then costs a handful
// of page faults instead of thousands, which on a virtual machine are each far from free.
constexpr std::size_t kLargePage = 2 << 20;
// Pages are given back a large page at a time: each call costs a system call and a TLB flush,
// and giving back part of a large page would split it.
constexpr std::size_t kReleaseStep = kLargePage;
// Buffers from this size on are given large pages.
constexpr std::size_t kLargeFrom = 4 * kLargePage;

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// `size` bytes, a multiple of kLargePage, starting on a kLargePage boundary.
void* MapAligned(std::size_t size) {
  void* raw = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return MAP_FAILED;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = RoundUp(start, kLargePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (std::size_t tail = kLargePage - (aligned - start); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  AdviseLargePages(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void AdviseLargePages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Less than one large page could never be given one.
  if (size < kLargePage) return;
  const auto from = RoundUp(reinterpret_cast<std::uintptr_t>(start), PageSize());
  const auto to = (reinterpret_cast<std::uintptr_t>(start) + size) / PageSize() * PageSize();
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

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
  void* fresh =
      large ? MapAligned(capacity)
            : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return base::FailErrno(errno);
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
    if (auto grown = Reserve(std::max(size_ + bytes.size(), 2 * capacity_)); !grown) return grown;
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

base::Result<std::size_t> ConsumingReader::Read(std::span<char> out) {
  const std::size_t n = std::min(out.size(), buffer_.size() - pos_);
  if (n > 0) std::memcpy(out.data(), buffer_.data() + pos_, n);
  pos_ += n;
  buffer_.Release(pos_);
  return n;
}

}  // namespace distribution
