#include "internal/release/path_text.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "internal/memory/large_pages.h"

namespace release {

using memory::kLargePage;
using memory::MapLargePages;
using memory::UnmapLargePages;

namespace {

constexpr std::size_t kFirstBlock = 4 << 10;

// A block of `size` bytes: large pages for a large one, the heap otherwise.
std::shared_ptr<char[]> NewBlock(std::size_t size) {
  if (size >= kLargePage) {
    if (void* p = MapLargePages(size); p != nullptr) {
      return std::shared_ptr<char[]>(static_cast<char*>(p),
                                     [size](char* mapped) { UnmapLargePages(mapped, size); });
    }
  }
  return std::make_shared_for_overwrite<char[]>(size);
}

}  // namespace

PathText::PathText(std::string_view text) {
  if (text.empty()) return;
  auto block = std::make_shared_for_overwrite<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  data_ = block.get();
  size_ = text.size();
  block_ = std::move(block);
}

std::ostream& operator<<(std::ostream& out, const PathText& p) { return out << p.view(); }

PathText PathTexts::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > size_ - used_) {
    // Each block doubles the last, up to a large page; a text too long for that gets its own.
    const std::size_t next = std::clamp(std::max(2 * size_, expected_), kFirstBlock, kLargePage);
    if (text.size() > next / 4) return PathText(text);
    block_ = NewBlock(next);
    size_ = next;
    used_ = 0;
  }
  char* at = block_.get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return PathText(block_, at, text.size());
}

}  // namespace release
