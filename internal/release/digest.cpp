/*
 * Packs a digest's text into 64 fixed bytes and reads it back.
 */
#include "internal/release/digest.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace release {

Digest::Digest(std::string_view text) {
  if (text.size() <= text_.size()) {
    std::copy(text.begin(), text.end(), text_.begin());
    return;
  }
  std::copy_n(text.begin(), text_.size() - 1, text_.begin());
  text_.back() = '\xff';
}

std::string_view Digest::view() const {
  // A full 64 characters leave no terminating zero, so the scan must stop at the array's end.
  return {text_.data(), ::strnlen(text_.data(), text_.size())};
}

std::ostream& operator<<(std::ostream& out, const Digest& d) { return out << d.view(); }

}  // namespace release
