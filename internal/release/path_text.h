#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace release {

// The "path" text of a manifest entry. It owns its bytes the way a string does, but many paths
// may share one block: a manifest lists up to 200,000 entries, and a heap string each costs an
// allocation, its rounding and its page faults, about a third of checking a large release.
// Copies share the block; the text never changes. Its bytes end with no zero byte, so it offers a
// view, never a C string.
class PathText {
 public:
  PathText() = default;
  // A copy of `text` in a block of its own.
  PathText(std::string_view text);
  PathText(const std::string& text) : PathText(std::string_view(text)) {}
  PathText(const char* text) : PathText(std::string_view(text)) {}

  std::string_view view() const { return {data_, size_}; }
  explicit operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Between two paths only, so that a path compared with a string finds one meaning, the view's.
  template <std::same_as<PathText> Other>
  friend bool operator==(const PathText& a, const Other& b) {
    return a.view() == b.view();
  }
  template <std::same_as<PathText> Other>
  friend auto operator<=>(const PathText& a, const Other& b) {
    return a.view() <=> b.view();
  }
  friend bool operator==(const PathText& a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(const PathText& a, std::string_view b) { return a.view() <=> b; }
  friend std::string operator+(std::string text, const PathText& p) { return text += p.view(); }
  friend std::string operator+(const PathText& p, std::string_view text) {
    return p.str().append(text);
  }
  friend std::ostream& operator<<(std::ostream& out, const PathText& p);

 private:
  friend class PathTexts;
  PathText(std::shared_ptr<const char[]> block, const char* data, std::size_t size)
      : data_(data), size_(size), block_(std::move(block)) {}

  const char* data_ = "";
  std::size_t size_ = 0;
  std::shared_ptr<const char[]> block_;  // holds data_, unless the text is empty
};

// Copies the paths of one document into shared blocks that grow with the document, so that a
// short manifest takes a few kilobytes and a long one a few large pages.
class PathTexts {
 public:
  PathText Keep(std::string_view text);
  // About this many bytes of paths are still to come: the next block is sized for them, so a
  // long list starts in large pages rather than working up to them.
  void Expect(std::size_t bytes) { expected_ = bytes; }

 private:
  std::shared_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::size_t size_ = 0;
  std::size_t expected_ = 0;
};

}  // namespace release
