#include "internal/release/in_place_stream.h"

namespace release {
namespace {

// How far the parser moves between two calls of `passed`: the caller gives pages back in steps
// about this large, and a call per string would cost more than it frees.
constexpr std::size_t kPassedStep = std::size_t{1} << 20;

}  // namespace

InPlaceStream::Ch* InPlaceStream::PutBegin() {
  // Every earlier string has been handed to the handler by now, which keeps what it needs.
  if (passed_ != nullptr && *passed_ && Tell() >= nextPassed_) {
    (*passed_)(Tell());
    nextPassed_ = Tell() + kPassedStep;
  }
  out_ = cur_;
  return out_;
}

bool InPlaceStream::OnlyWhiteSpaceLeft() {
  for (; cur_ != end_; ++cur_) {
    const char c = *cur_;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace release
