/*
 * Asks for several byte ranges in one HTTP request and reads the multipart/byteranges answer
 * strictly, part by part. RangesAtOnce says how many leading ranges fit one request, RangeField
 * writes them as the header value, and MultipartBoundary takes from the answer's content type the
 * boundary that MultipartReader needs. The reader is driven in order: BeginPart, then Read until
 * the part's bytes are taken, the same for the next range, and End last. These steps share one
 * buffer, which may already hold bytes of later parts, and a failure leaves the reader unusable.
 */
#include "internal/update/multi_range.h"

#include <algorithm>
#include <cstring>

#include "internal/base/ascii.h"

namespace update {

namespace {

// A part's header block: a static host sends two short fields.
constexpr std::size_t kMostPartHeaders = 2048;
constexpr std::size_t kMostBoundary = 70;

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Space is in the set because a boundary may hold one inside; MultipartBoundary refuses it as the
// last character.
bool IsBoundaryChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("'()+_,-./:=? ", c) != nullptr;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string ContentRange(const ByteRange& range, std::int64_t total) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.second) + "/" +
         std::to_string(total);
}

}  // namespace

std::string RangeField(std::span<const ByteRange> ranges) {
  std::string out = "bytes=";
  for (const auto& [first, last] : ranges) {
    // 6 is the length of "bytes=", so the comma is left out before the first range only.
    if (out.size() > 6) out += ',';
    out += std::to_string(first) + "-" + std::to_string(last);
  }
  return out;
}

// Counts the leading ranges that can share a request. The first is taken whatever its length, so a
// non-empty list always makes progress; an empty list gives 0.
std::size_t RangesAtOnce(std::span<const ByteRange> ranges) {
  std::size_t n = 1;
  std::size_t field = RangeField(ranges.first(std::min<std::size_t>(1, ranges.size()))).size();
  for (; n < ranges.size() && n < kMostRangesAtOnce; ++n) {
    // A host may answer ranges that touch as one part, which no answer may do here.
    if (ranges[n].first <= ranges[n - 1].second + 1) break;
    // One comma plus the range without its "bytes=". For 0-99 and 200-299: 10 for "bytes=0-99",
    // then 1 + 13 - 6 = 8, which makes the 18 of "bytes=0-99,200-299".
    field += 1 + RangeField(ranges.subspan(n, 1)).size() - 6;
    if (field > kMostRangeField) break;
  }
  return std::min(n, ranges.size());
}

// Parameters other than the boundary are skipped but must still be well formed. A missing
// boundary, a second one or a malformed parameter gives nullopt.
std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  const std::size_t semi = std::min(contentType.find(';'), contentType.size());
  if (!base::EqualIgnoringAsciiCase(TrimBlanks(contentType.substr(0, semi)),
                                    "multipart/byteranges")) {
    return std::nullopt;
  }
  std::optional<std::string> boundary;
  std::string_view rest = contentType.substr(semi);
  while (!rest.empty()) {
    // rest starts with ';'
    rest = TrimBlanks(rest.substr(1));
    const std::size_t eq = rest.find('=');
    if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = rest.substr(0, eq);
    if (!std::ranges::all_of(name, IsTokenChar)) return std::nullopt;
    rest.remove_prefix(eq + 1);
    std::string_view value;
    bool quoted = !rest.empty() && rest.front() == '"';
    if (quoted) {
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = rest.substr(1, close - 1);
      // Nothing a boundary may hold needs escaping: an escape is a bad boundary.
      if (value.find('\\') != std::string_view::npos) return std::nullopt;
      rest.remove_prefix(close + 1);
    } else {
      const std::size_t stop = std::min(rest.find_first_of("; \t"), rest.size());
      value = rest.substr(0, stop);
      // Unquoted values must be tokens, so a boundary with ':' or '/' in it is accepted only in
      // quotes.
      if (value.empty() || !std::ranges::all_of(value, IsTokenChar)) return std::nullopt;
      rest.remove_prefix(stop);
    }
    rest = TrimBlanks(rest);
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    if (!base::EqualIgnoringAsciiCase(name, "boundary")) continue;
    if (boundary || value.empty() || value.size() > kMostBoundary || value.back() == ' ' ||
        !std::ranges::all_of(value, IsBoundaryChar)) {
      return std::nullopt;
    }
    boundary = std::string(value);
  }
  return boundary;
}

MultipartReader::MultipartReader(base::Reader& body, std::string boundary,
                                 std::vector<ByteRange> ranges, std::int64_t total)
    : body_(body), delimiter_("--" + boundary), ranges_(std::move(ranges)), total_(total) {}

std::unexpected<base::Error> MultipartReader::Fail(std::string_view what) {
  failed_ = true;
  return base::Fail("multipart/byteranges body: " + std::string(what));
}

// Makes n unread bytes available at begin_, or answers false when the body ends first, keeping
// what did arrive. n must fit the buffer. Held bytes may move to the front, so a view into the
// buffer is good only until the next call.
base::Result<bool> MultipartReader::Want(std::size_t n) {
  if (end_ - begin_ >= n) return true;
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  while (end_ < n) {
    auto got = body_.Read(std::span<char>(buffer_).subspan(end_));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return false;
    end_ += *got;
  }
  return true;
}

base::Status MultipartReader::Expect(std::string_view text) {
  auto have = Want(text.size());
  if (!have) return Fail(have.error().Text());
  if (!*have || std::string_view(buffer_.data() + begin_, text.size()) != text) {
    return Fail("bad delimiter");
  }
  begin_ += text.size();
  return {};
}

// Returns a header line without its CRLF, as a view into the buffer that must be used before the
// next read.
base::Result<std::string_view> MultipartReader::Line() {
  for (std::size_t scanned = 0;;) {
    const std::string_view held(buffer_.data() + begin_, end_ - begin_);
    const std::size_t crlf = held.find("\r\n", scanned);
    if (crlf != std::string_view::npos) {
      const std::string_view line = held.substr(0, crlf);
      headerBytes_ += crlf + 2;
      if (headerBytes_ > kMostPartHeaders) return Fail("part header too large");
      // A lone CR or LF is no line end this reader accepts.
      if (line.find_first_of("\r\n") != std::string_view::npos) return Fail("bad line end");
      begin_ += crlf + 2;
      return line;
    }
    if (headerBytes_ + held.size() > kMostPartHeaders) return Fail("part header too large");
    // The last byte held may be a CR whose LF has yet to arrive, so it is searched again: with
    // "ab\r" held, the next search starts at 2.
    scanned = held.empty() ? 0 : held.size() - 1;
    auto more = Want(held.size() + 1);
    if (!more) return Fail(more.error().Text());
    if (!*more) return Fail("body ended in a part header");
  }
}

base::Status MultipartReader::BeginPart() {
  if (failed_ || left_ != 0 || next_ >= ranges_.size()) return Fail("no part expected");
  // Before the first delimiter, only the line end that most hosts send.
  if (next_ == 0) {
    auto have = Want(2);
    if (!have) return Fail(have.error().Text());
    if (*have && buffer_[begin_] == '\r' && buffer_[begin_ + 1] == '\n') begin_ += 2;
    RETURN_IF_ERROR(Expect(delimiter_ + "\r\n"));
  } else {
    // The CRLF before a later delimiter belongs to the delimiter, not to the content of the part
    // before it.
    RETURN_IF_ERROR(Expect("\r\n" + delimiter_ + "\r\n"));
  }
  headerBytes_ = 0;
  const std::string expected = ContentRange(ranges_[next_], total_);
  bool named = false;
  for (;;) {
    auto line = Line();
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::ranges::all_of(line->substr(0, colon), IsTokenChar)) {
      return Fail("bad part header");
    }
    if (!base::EqualIgnoringAsciiCase(line->substr(0, colon), "Content-Range")) continue;
    // The text must match exactly, so parts have to come in the order asked, with the total
    // expected: range 200-299 of 1000 needs "bytes 200-299/1000". A repeated field is refused too.
    if (named || TrimBlanks(line->substr(colon + 1)) != expected) {
      return Fail("part is not the range asked, " + expected);
    }
    named = true;
  }
  if (!named) return Fail("part without Content-Range");
  // Both ends are inclusive: 200-299 leaves 100 bytes to read.
  left_ = ranges_[next_].second - ranges_[next_].first + 1;
  ++next_;
  return {};
}

// Fills the whole of out or fails. A part may be taken in several calls, but none may ask for more
// than is left of it.
base::Status MultipartReader::Read(std::span<char> out) {
  if (failed_ || static_cast<std::int64_t>(out.size()) > left_) return Fail("read beyond a part");
  // Bytes that came in along with the headers go out first; the rest is read straight into out,
  // past the buffer.
  const std::size_t buffered = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, buffered);
  begin_ += buffered;
  for (std::size_t got = buffered; got < out.size();) {
    auto n = body_.Read(out.subspan(got));
    if (!n) return Fail(n.error().Text());
    if (*n == 0) return Fail("body ended in a part");
    got += *n;
  }
  left_ -= static_cast<std::int64_t>(out.size());
  return {};
}

base::Status MultipartReader::End() {
  if (failed_ || left_ != 0 || next_ != ranges_.size()) return Fail("parts left unread");
  RETURN_IF_ERROR(Expect("\r\n" + delimiter_ + "--"));
  auto have = Want(2);
  if (!have) return Fail(have.error().Text());
  // The line end after the closing delimiter is optional. A single stray byte is not consumed
  // here, so the check for further bytes below refuses it.
  if (*have && buffer_[begin_] == '\r' && buffer_[begin_ + 1] == '\n') begin_ += 2;
  // Reading on to the end lets the connection be used again.
  auto more = Want(1);
  if (!more) return Fail(more.error().Text());
  if (*more) return Fail("bytes after the closing delimiter");
  return {};
}

}  // namespace update
