#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace update {

// Bytes [first, last] of a file.
using ByteRange = std::pair<std::int64_t, std::int64_t>;

// Several ranges are asked in one request at most this many at a time, and with a Range field
// of at most this many bytes, far below what any host refuses.
inline constexpr std::size_t kMostRangesAtOnce = 64;
inline constexpr std::size_t kMostRangeField = 2000;

// The value of a Range field asking for `ranges`, in order: "bytes=0-9,20-29".
std::string RangeField(std::span<const ByteRange> ranges);

// How many of `ranges`, from the first, one request may ask for under the limits above (at
// least one), stopping before a range that touches the one before it.
std::size_t RangesAtOnce(std::span<const ByteRange> ranges);

// The boundary a Content-Type of "multipart/byteranges" names (quoted or not, 1 to 70
// characters of those a boundary may hold), or nothing for any other type or a bad parameter.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// A strict reader of a multipart/byteranges body answering `ranges` of a file of `total`
// bytes: the parts must come exactly in the order asked, each with a Content-Range naming its
// range exactly, and the body must end right after the closing delimiter. Part bytes are
// handed out as they arrive; beside them it holds one small buffer, and every piece of framing
// it accepts is bounded, so that a hostile body costs little memory and time before it fails.
// Any failure is final: the caller drops the response before its end.
class MultipartReader {
 public:
  MultipartReader(base::Reader& body, std::string boundary, std::vector<ByteRange> ranges,
                  std::int64_t total);
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // Reads the delimiter and header fields of the next part, which must be the next range asked.
  base::Status BeginPart();
  // Fills `out` with the next bytes of the current part; never reads beyond its end.
  base::Status Read(std::span<char> out);
  // After the last byte of the last part: the closing delimiter and the end of the body.
  base::Status End();

  // Parts begun so far.
  std::size_t Parts() const { return next_; }
  std::span<const ByteRange> Ranges() const { return ranges_; }

 private:
  // Makes at least `n` bytes available in the buffer, unless the body ends first.
  base::Result<bool> Want(std::size_t n);
  base::Status Expect(std::string_view text);
  // One line of a part's header block, without its CRLF.
  base::Result<std::string_view> Line();
  std::unexpected<base::Error> Fail(std::string_view what);

  base::Reader& body_;
  const std::string delimiter_;  // "--" and the boundary
  const std::vector<ByteRange> ranges_;
  const std::int64_t total_;
  std::size_t next_ = 0;         // the part to begin next
  std::int64_t left_ = 0;        // bytes of the current part not yet handed out
  std::size_t headerBytes_ = 0;  // of the current part's header block
  bool failed_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0, end_ = 0;  // unread bytes of buffer_
};

}  // namespace update
