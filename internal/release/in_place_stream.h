#pragma once

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "internal/release/plain_bytes.h"

namespace release {

// A RapidJSON stream for parsing in place: it reads a document held whole in writable memory
// and writes each string's decoded bytes over the string's own, so that no text is copied before
// the handler keeps it. Past the last byte Peek and Take answer '\0', which the parser takes as
// the end of input. `passed(offset)`, when given, is told now and then, at the start of a
// string, that no byte before `offset` will be read again; it must outlive the stream. A small
// copyable cursor, as the parser keeps local copies; only one copy is in use at a time.
class InPlaceStream {
 public:
  using Ch = char;

  InPlaceStream(std::span<char> document, const std::function<void(std::size_t)>* passed)
      : begin_(document.data()),
        cur_(begin_),
        end_(begin_ + document.size()),
        out_(begin_),
        passed_(passed) {}

  Ch Peek() const { return cur_ != end_ ? *cur_ : '\0'; }
  Ch Take() { return cur_ != end_ ? *cur_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(cur_ - begin_); }

  // The write side: a string's bytes go from where its text starts, never past where reading is.
  Ch* PutBegin();
  void Put(Ch c) { *out_++ = c; }
  void Flush() {}
  std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(out_ - begin); }

  // Moves the bytes at the cursor that the string holds as they are, in one go.
  void MovePlainRun() {
    const std::size_t n = PlainBytes(cur_, end_);
    if (out_ != cur_) std::memmove(out_, cur_, n);
    out_ += n;
    cur_ += n;
  }

  // Bytes not yet taken.
  std::int64_t Left() const { return end_ - cur_; }
  // True once every byte has been taken.
  bool Exhausted() const { return cur_ == end_; }
  // True when the next byte is a real NUL byte, which Peek cannot tell from the end.
  bool AtNulByte() const { return cur_ != end_ && *cur_ == '\0'; }
  // Takes JSON white space; true when nothing else remains.
  bool OnlyWhiteSpaceLeft();

 private:
  char* begin_;
  char* cur_;
  char* end_;
  char* out_;
  const std::function<void(std::size_t)>* passed_;
  std::size_t nextPassed_ = 0;  // the offset from which `passed_` is told again
};

}  // namespace release

namespace rapidjson {
template <>
struct StreamTraits<release::InPlaceStream> {
  enum { copyOptimization = 1 };
};

// As for BoundedStream: the bytes that need no decoding are moved in bulk; while no escape has
// shortened the string, they are already where they belong and are not moved at all.
template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString(
    release::InPlaceStream& is, release::InPlaceStream& os) {
  (void)os;  // the same stream as `is`
  is.MovePlainRun();
}
}  // namespace rapidjson
