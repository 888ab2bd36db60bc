/*
 * Runs the multipart reader, the boundary parser and the range batching on literal inputs, with no
 * network. Bodies are assembled from Part strings and served by Trickle in steps of a chosen size.
 * ReadAll makes the calls in the order the reader needs, BeginPart and Read for each range and
 * then End, and turns the outcome into one string, so a table row can expect either the bytes or
 * the step that failed.
 */
#include "internal/update/multi_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace update {
namespace {

const std::string kContent = "0123456789abcdefghij";
// Both ends are inclusive, so these are 4 and 3 bytes, and the gap between them keeps them from
// touching.
const std::vector<ByteRange> kAsked = {{0, 3}, {10, 12}};

// Hands out a body a few bytes at a time, as a network does, and counts what was taken.
class Trickle final : public base::Reader {
 public:
  Trickle(std::string body, std::size_t step) : body_(std::move(body)), step_(step) {}
  base::Result<std::size_t> Read(std::span<char> out) override {
    // Once the body is used up the last term is 0, so the call returns 0, which is how the reader
    // learns of the end.
    const std::size_t n = std::min({out.size(), step_, body_.size() - at_});
    std::memcpy(out.data(), body_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::size_t Taken() const { return at_; }

 private:
  std::string body_;
  std::size_t step_;
  std::size_t at_ = 0;
};

std::string Part(std::string_view range, std::string_view data,
                 std::string_view extra = "Content-Type: application/octet-stream\r\n") {
  // The line end before the delimiter belongs to the framing, so data runs right up to the next
  // Part or kClose. With the default field, B stands at index 4 and the Content-Range line starts
  // at index 47 (7 for the delimiter line, 40 for the field). The cases that use replace count on
  // these offsets, so a change here moves them.
  return "\r\n--B\r\n" + std::string(extra) + "Content-Range: " + std::string(range) + "\r\n\r\n" +
         std::string(data);
}
const std::string kFirst = Part("bytes 0-3/20", "0123");
const std::string kSecond = Part("bytes 10-12/20", "abc");
const std::string kClose = "\r\n--B--\r\n";

// Reads both parts and the end; answers what was read, or the step that failed.
std::string ReadAll(base::Reader& body) {
  MultipartReader reader(body, "B", kAsked, 20);
  std::string out;
  for (const auto& [first, last] : kAsked) {
    // A part counts once it has begun: "begin 1" means the second part was refused, while "read 2"
    // means the second part began and its bytes ran out.
    if (!reader.BeginPart()) return "begin " + std::to_string(reader.Parts());
    std::string bytes(static_cast<std::size_t>(last - first + 1), '\0');
    if (!reader.Read(bytes)) return "read " + std::to_string(reader.Parts());
    out += bytes;
  }
  if (!reader.End()) return "end";
  return out;
}

TEST(MultipartReader, TakesExactlyThePartsAskedAndNothingElse) {
  // A failure shows at the step that meets the bad bytes, not always at the part that caused it.
  // With "4" added after the first part, its 4 bytes still read well, and the stray byte is found
  // where the next delimiter should start, hence "begin 1".
  struct Case {
    std::string name;
    std::string body;
    std::string read;  // the parts' bytes, or where it failed
  } cases[] = {
      {"as a static host sends it", kFirst + kSecond + kClose, "0123abc"},
      {"no line end first", kFirst.substr(2) + kSecond + kClose, "0123abc"},
      {"no line end last", kFirst + kSecond + "\r\n--B--", "0123abc"},
      {"names in any case, blanks around values, other fields",
       Part("bytes 0-3/20", "0123", "X-Other: 1\r\n") +
           "\r\n--B\r\ncontent-range:   bytes 10-12/20 \t\r\n\r\nabc" + kClose,
       "0123abc"},
      {"the boundary inside a part's bytes", Part("bytes 0-3/20", "--B\r") + kSecond + kClose,
       "--B\rabc"},
      {"an empty body", "", "begin 0"},
      {"a preamble", "hello" + kFirst + kSecond + kClose, "begin 0"},
      {"another boundary", Part("bytes 0-3/20", "0123").replace(4, 1, "C") + kSecond + kClose,
       "begin 0"},
      {"parts out of order", kSecond + kFirst + kClose, "begin 0"},
      {"a part of another size", Part("bytes 0-3/21", "0123") + kSecond + kClose, "begin 0"},
      {"a part spanning two", Part("bytes 0-12/20", "0123456789abc") + kClose, "begin 0"},
      {"no Content-Range", Part("bytes 0-3/20", "0123").replace(52, 5, "Xonte") + kSecond + kClose,
       "begin 0"},
      {"Content-Range twice",
       Part("bytes 0-3/20", "0123", "Content-Range: bytes 0-3/20\r\n") + kSecond + kClose,
       "begin 0"},
      {"a folded field",
       Part("bytes 0-3/20", "0123", "X-Other: 1\r\n folded\r\n") + kSecond + kClose, "begin 0"},
      {"bare line feeds", "\n--B\nContent-Range: bytes 0-3/20\n\n0123" + kSecond + kClose,
       "begin 0"},
      {"a header block without end", kFirst.substr(0, 30), "begin 0"},
      {"a part cut short", kFirst + kSecond.substr(0, kSecond.size() - 1), "read 2"},
      {"a part longer than its range", kFirst + "4" + kSecond + kClose, "begin 1"},
      {"one part only", kFirst + kClose, "begin 1"},
      {"a part more", kFirst + kSecond + Part("bytes 14-15/20", "ef") + kClose, "end"},
      {"no closing delimiter", kFirst + kSecond, "end"},
      {"a delimiter, not the closing one", kFirst + kSecond + "\r\n--B\r\n", "end"},
      {"bytes after the close", kFirst + kSecond + kClose + "x", "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Step 1 splits every delimiter and field across reads, 7 cuts at shifting places, and 4096
    // exceeds every body here, so a read gets all that it has room for. The outcome must not
    // depend on the step.
    for (std::size_t step : {1u, 7u, 4096u}) {
      Trickle body(c.body, step);
      EXPECT_EQ(ReadAll(body), c.read) << "step " << step;
    }
  }
}

// A hostile body fails within a few KiB of framing, whatever follows.
TEST(MultipartReader, GivesUpOnEndlessFramingEarly) {
  const std::string endless(1 << 20, 'x');
  // In turn: a header line that never ends, a field value that never ends, a body with no
  // delimiter where one must stand, and line feeds without carriage returns.
  for (const std::string& body :
       {"\r\n--B\r\n" + endless, "\r\n--B\r\nX: " + endless, std::string("\r\n\r\n") + endless,
        "\r\n--B\r\n" + std::string(1 << 20, '\n')}) {
    Trickle trickle(body, 512);
    MultipartReader reader(trickle, "B", kAsked, 20);
    EXPECT_FALSE(reader.BeginPart());
    // Taken also counts bytes the reader has buffered but not looked at, so the bound covers all
    // that was pulled from the 1 MiB body.
    EXPECT_LE(trickle.Taken(), 8u << 10);
    // A failure is final.
    EXPECT_FALSE(reader.BeginPart());
  }
}

TEST(MultipartBoundary, TakesOneBoundaryOfAMultipartByterangesType) {
  // Type and parameter names match in any case. A blank may stand inside a quoted boundary but not
  // end it, and a repeated boundary is refused even when both agree.
  struct Case {
    std::string type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/byteranges; boundary=00000000000000000017", "00000000000000000017"},
      {"Multipart/ByteRanges;boundary=abc", "abc"},
      {"multipart/byteranges; charset=x; BOUNDARY=\"a b'()+_,-./:=?\"", "a b'()+_,-./:=?"},
      {"multipart/byteranges ; boundary=abc ; q=1", "abc"},
      {"multipart/byteranges; boundary=" + std::string(70, 'a'), std::string(70, 'a')},
      {"multipart/byteranges; boundary=" + std::string(71, 'a'), std::nullopt},
      {"multipart/byteranges", std::nullopt},
      {"multipart/byteranges; boundary=", std::nullopt},
      {"multipart/byteranges; boundary=\"\"", std::nullopt},
      {"multipart/byteranges; boundary=\"ab \"", std::nullopt},
      {"multipart/byteranges; boundary=\"a\\b\"", std::nullopt},
      {"multipart/byteranges; boundary=\"abc", std::nullopt},
      {"multipart/byteranges; boundary=a; boundary=a", std::nullopt},
      {"multipart/byteranges; boundary=a b", std::nullopt},
      {"multipart/byteranges; boundary", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // An empty optional equals only another empty one, so a refused type cannot pass for a
    // boundary without characters.
    EXPECT_EQ(MultipartBoundary(c.type), c.boundary) << c.type;
  }
}

TEST(RangesAtOnce, StaysWithinTheLimitsAndApartFromTouchingRanges) {
  std::vector<ByteRange> many;
  // Short numbers make the count the limit that bites: 64 of these ranges take only 495 bytes of
  // field.
  for (std::int64_t i = 0; i < 100; ++i) many.emplace_back(10 * i, 10 * i + 4);
  EXPECT_EQ(RangesAtOnce(many), kMostRangesAtOnce);
  std::vector<ByteRange> long_;
  for (std::int64_t i = 0; i < 100; ++i) {
    // Here the field length bites first. Each range is 33 characters and a comma, so n ranges take
    // 34n + 5 bytes: 58 make 1977, and 59 would make 2011.
    long_.emplace_back(1'000'000'000'000'000 + 100 * i, 1'000'000'000'000'000 + 100 * i + 1);
  }
  const std::size_t n = RangesAtOnce(long_);
  EXPECT_LT(n, kMostRangesAtOnce);
  EXPECT_LE(RangeField(std::span(long_).first(n)).size(), kMostRangeField);
  // One range more must overflow the field, which proves n is the largest count that fits and not
  // merely a small enough one.
  EXPECT_GT(RangeField(std::span(long_).first(n + 1)).size(), kMostRangeField);
  // Bytes 9 and 10 are neighbours, so the batch stops after one range. Below, the missing byte 10
  // keeps the first two apart, and the third overlaps the second.
  EXPECT_EQ(RangesAtOnce(std::vector<ByteRange>{{0, 9}, {10, 19}, {30, 39}}), 1u);
  EXPECT_EQ(RangesAtOnce(std::vector<ByteRange>{{0, 9}, {11, 19}, {15, 39}}), 2u);
  EXPECT_EQ(RangeField(std::vector<ByteRange>{{0, 9}, {11, 19}}), "bytes=0-9,11-19");
}

}  // namespace
}  // namespace update
