#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace distribution {

// A RapidJSON input stream over a base::Reader that never requests more than `bound` bytes in
// total, however the parser behaves. Past the last byte, after a read error, or at the bound,
// Peek and Take answer '\0', which the parser takes as the end of input. Not thread-safe; the
// reader must outlive the stream and may not be shared while it is in use.
class BoundedStream {
 public:
  using Ch = char;

  BoundedStream(base::Reader& reader, std::int64_t bound);
  BoundedStream(const BoundedStream&) = delete;
  BoundedStream& operator=(const BoundedStream&) = delete;

  Ch Peek() {
    if (cur_ == end_ && !Fill()) return '\0';
    return *cur_;
  }
  Ch Take() {
    if (cur_ == end_ && !Fill()) return '\0';
    return *cur_++;
  }
  // Bytes taken so far.
  std::size_t Tell() const { return consumed_ + static_cast<std::size_t>(cur_ - buffer_.get()); }

  // The write side of the stream concept; the parser only uses it for in-place parsing.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // True once every byte the stream will ever give has been taken.
  bool Exhausted() { return cur_ == end_ && !Fill(); }
  // True when the next byte is a real NUL byte, which Peek cannot tell from the end.
  bool AtNulByte() { return !Exhausted() && *cur_ == '\0'; }
  // Takes JSON white space; true when nothing else remains and no read failed.
  bool OnlyWhiteSpaceLeft();
  // The reader's error, once a read has failed.
  const std::optional<base::Error>& Error() const { return error_; }

 private:
  bool Fill();

  base::Reader& reader_;
  std::int64_t left_;  // bytes that may still be requested
  std::unique_ptr<char[]> buffer_;
  const char* cur_;
  const char* end_;
  std::size_t consumed_ = 0;  // bytes taken before the current buffer
  bool done_ = false;         // no further read will be made
  std::optional<base::Error> error_;
};

}  // namespace distribution
