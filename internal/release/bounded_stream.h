#pragma once

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/release/plain_bytes.h"

namespace release {

// The bytes of a base::Reader, buffered, never requesting more than `bound` bytes in total
// however they are consumed. Not thread-safe; the reader must outlive it and may not be shared
// while it is in use.
class BoundedInput {
 public:
  BoundedInput(base::Reader& reader, std::int64_t bound);
  BoundedInput(const BoundedInput&) = delete;
  BoundedInput& operator=(const BoundedInput&) = delete;

  // Replaces the buffered bytes, all of them taken, by the next ones; false once no byte will
  // ever come again (end of input, the bound, or a read error). A NUL byte always follows the
  // buffered bytes, so a reader can stop on it without comparing positions.
  bool Fill();
  const char* begin() const { return buffer_.get(); }
  const char* end() const { return end_; }
  // Bytes taken before the current buffer.
  std::size_t Consumed() const { return consumed_; }
  // At most this many bytes remain to be taken, the current buffer included.
  std::int64_t AtMostLeft() const { return left_ + (end_ - buffer_.get()); }
  // The reader's error, once a read has failed.
  const std::optional<base::Error>& Error() const { return error_; }

 private:
  base::Reader& reader_;
  std::int64_t left_;  // bytes that may still be requested
  std::unique_ptr<char[]> buffer_;
  const char* end_;
  std::size_t consumed_ = 0;
  bool done_ = false;  // no further read will be made
  std::optional<base::Error> error_;
};

// A RapidJSON input stream over a BoundedInput. Past the last byte Peek and Take answer '\0',
// which the parser takes as the end of input. It is a small copyable cursor so that the parser
// may keep a local copy in registers; only one copy is in use at a time.
class BoundedStream {
 public:
  using Ch = char;

  explicit BoundedStream(BoundedInput& input)
      : input_(&input), cur_(input.begin()), end_(input.end()) {}

  // The parser asks for every byte twice, so the common case is one load and one test: only a
  // NUL, which is either the sentinel after the buffer or a real NUL byte, takes the slow road.
  Ch Peek() {
    Ch c = *cur_;
    return c != '\0' ? c : SlowPeek();
  }
  Ch Take() {
    Ch c = *cur_;
    if (c == '\0') return SlowTake();
    ++cur_;
    return c;
  }
  // Bytes taken so far.
  std::size_t Tell() const {
    return input_->Consumed() + static_cast<std::size_t>(cur_ - input_->begin());
  }

  // The write side of the stream concept; the parser only uses it for in-place parsing.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // The bytes at the cursor that a JSON string holds as they are, within the buffer (the NUL
  // after it ends any run).
  std::string_view PlainRun() const { return {cur_, PlainBytes(cur_, end_)}; }
  void Skip(std::size_t n) { cur_ += n; }

  // True once every byte the input will ever give has been taken.
  bool Exhausted() { return cur_ == end_ && !Refill(); }
  // True when the next byte is a real NUL byte, which Peek cannot tell from the end.
  bool AtNulByte() { return !Exhausted() && *cur_ == '\0'; }
  // Takes JSON white space; true when nothing else remains and no read failed.
  bool OnlyWhiteSpaceLeft();

 private:
  Ch SlowPeek() {
    if (cur_ == end_ && !Refill()) return '\0';
    return *cur_;
  }
  Ch SlowTake() {
    if (cur_ == end_ && !Refill()) return '\0';
    return *cur_++;
  }
  // Follows the input even when it has no more bytes, so that Tell stays right.
  bool Refill() {
    bool more = input_->Fill();
    cur_ = input_->begin();
    end_ = input_->end();
    return more;
  }

  BoundedInput* input_;
  const char* cur_;
  const char* end_;
};

}  // namespace release

namespace rapidjson {
template <>
struct StreamTraits<release::BoundedStream> {
  enum { copyOptimization = 1 };
};

// The parser copies a string one byte at a time, each with its tests and a check for room,
// unless the input stream offers a bulk copy of the bytes that need no decoding: this is that
// copy for BoundedStream. A string that fills the document (32 MiB of one path, key or digest)
// otherwise costs more than a whole realistic manifest. The parser then goes on byte by byte
// from wherever the run stopped: an escape, the closing quote, a control character or the end
// of the buffer.
template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString(
    release::BoundedStream& is, StackStream<char>& os) {
  const std::string_view run = is.PlainRun();
  if (run.empty()) return;
  std::memcpy(os.Push(static_cast<SizeType>(run.size())), run.data(), run.size());
  is.Skip(run.size());
}
}  // namespace rapidjson
