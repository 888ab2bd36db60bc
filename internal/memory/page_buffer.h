#pragma once

#include <cstddef>
#include <span>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace memory {

// A growing run of bytes in pages of its own, for a document that is read whole, checked, and
// then consumed once from the front: the pages already consumed can be given back to the system
// at once, so that the document and what is decoded from it are never both held in full.
// Move-only; used by one thread.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Room for `total` bytes in all, so that appending up to there never moves the bytes.
  base::Status Reserve(std::size_t total);
  base::Status Append(std::span<const char> bytes);
  const char* data() const { return data_; }
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  // Bytes that fit before the next append moves the buffer.
  std::size_t capacity() const { return capacity_; }
  // Gives back the whole pages before `offset`. Their bytes must not be read again.
  void Release(std::size_t offset);

 private:
  void Unmap();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes mapped, a whole number of pages
  std::size_t released_ = 0;  // bytes before this have been given back
};

}  // namespace memory
