#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>

namespace release {

// The "sha256" text of a manifest entry, held in place: a manifest lists up to 200,000 entries,
// and a heap string each would cost an allocation and about 80 bytes more per entry.
//
// Any text of 64 characters, the length of every digest, is kept exactly. A shorter one is kept
// up to its first zero byte, which pads the unused places; a longer one keeps its first 63
// characters and then a byte that no digest has. Texts that are not digests therefore stay
// texts that are not digests, and never equal one: validation refuses them all the same.
class Digest {
 public:
  Digest() = default;
  Digest(std::string_view text);
  Digest(const std::string& text) : Digest(std::string_view(text)) {}
  Digest(const char* text) : Digest(std::string_view(text)) {}

  std::string_view view() const;
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const Digest& a, std::string_view b) { return a.view() == b; }
  friend std::string operator+(std::string text, const Digest& d) { return text += d.view(); }
  friend std::string operator+(const Digest& d, std::string_view text) {
    return d.str().append(text);
  }
  friend std::ostream& operator<<(std::ostream& out, const Digest& d);

 private:
  std::array<char, 64> text_{};
};

}  // namespace release
