#include "internal/release/bounded_stream.h"

#include <algorithm>

namespace release {
namespace {

// Large enough that a manifest in memory costs few calls, small enough to sit in cache.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

BoundedInput::BoundedInput(base::Reader& reader, std::int64_t bound)
    : reader_(reader),
      left_(std::max<std::int64_t>(bound, 0)),
      buffer_(new char[kBufferSize + 1]),
      end_(buffer_.get()) {
  buffer_[0] = '\0';
}

bool BoundedInput::Fill() {
  if (done_) return false;
  consumed_ += static_cast<std::size_t>(end_ - buffer_.get());
  end_ = buffer_.get();
  buffer_[0] = '\0';
  auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, kBufferSize));
  if (want == 0) {
    done_ = true;
    return false;
  }
  auto got = reader_.Read({buffer_.get(), want});
  if (!got) {
    error_ = std::move(got.error());
    done_ = true;
    return false;
  }
  if (*got == 0) {
    done_ = true;
    return false;
  }
  // A reader that claims more than it was asked for is not trusted past the request.
  std::size_t n = std::min(*got, want);
  left_ -= static_cast<std::int64_t>(n);
  end_ = buffer_.get() + n;
  buffer_[n] = '\0';
  return true;
}

bool BoundedStream::OnlyWhiteSpaceLeft() {
  for (;;) {
    if (Exhausted()) return !input_->Error();
    char c = *cur_;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    ++cur_;
  }
}

}  // namespace release
