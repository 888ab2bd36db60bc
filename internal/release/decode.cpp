#include "internal/release/decode.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "internal/release/bounded_stream.h"
#include "internal/release/document_handler.h"
#include "internal/release/envelope_handler.h"
#include "internal/release/in_place_stream.h"
#include "internal/release/limits.h"

namespace release {
namespace {

// Parsing stops at the end of the first value; the trailing probe is ours. Strings are checked
// for UTF-8 by the handler, which does it faster than the parser's byte-by-byte check.
constexpr unsigned kParseFlags = rapidjson::kParseStopWhenDoneFlag;

std::string_view SyntaxReason(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return "no JSON value";
    case rapidjson::kParseErrorValueInvalid:
      return "invalid value";
    case rapidjson::kParseErrorObjectMissName:
      return "object member name expected";
    case rapidjson::kParseErrorObjectMissColon:
      return "colon expected after member name";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return "comma or '}' expected after object member";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return "comma or ']' expected after array element";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid \\u escape";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return "invalid surrogate escape";
    // The parser reports a raw control character as a bad escape.
    case rapidjson::kParseErrorStringEscapeInvalid:
      return "invalid escape or control character in string";
    case rapidjson::kParseErrorStringMissQuotationMark:
      return "unterminated string";
    case rapidjson::kParseErrorNumberTooBig:
      return "number too big";
    case rapidjson::kParseErrorNumberMissFraction:
      return "digits expected after decimal point";
    case rapidjson::kParseErrorNumberMissExponent:
      return "digits expected in exponent";
    default:
      return "syntax error";
  }
}

// The parser's initial stack for a document of at most `bound` bytes.
std::size_t ParserStack(std::int64_t bound) {
  constexpr std::int64_t kLeast = 256;  // the parser's own default
  return static_cast<std::size_t>(std::clamp(bound, kLeast, kManifestLimit + 1));
}

// Runs the parser over `in` and names what stopped it, if anything: the input's read error,
// the handler's refusal, the end of the input, or the syntax. Whatever follows the value may
// only be white space up to the end of the input, which must end within `limit`: a second value,
// a stray byte, a partial value or a read error all fail alike.
template <unsigned kFlags, class Stream, class Handler>
base::Status Parse(Stream& in, Handler& handler, std::size_t stack, std::int64_t limit,
                   const std::optional<base::Error>& readError) {
  rapidjson::Reader reader(nullptr, stack);
  reader.Parse<kFlags>(in, handler);
  if (reader.HasParseError()) {
    if (readError) return std::unexpected(*readError);
    if (handler.Error()) return base::Fail(*handler.Error());
    if (in.Exhausted()) return base::Fail("unexpected end of JSON input");
    // The parser sees a NUL byte as the end of its input; name it for what it is.
    std::string_view reason =
        in.AtNulByte() ? "NUL byte" : SyntaxReason(reader.GetParseErrorCode());
    return base::Fail("invalid JSON at offset " + std::to_string(reader.GetErrorOffset()) + ": " +
                      std::string(reason));
  }
  if (static_cast<std::int64_t>(in.Tell()) > limit || !in.OnlyWhiteSpaceLeft()) {
    return base::Fail("oversize or trailing JSON");
  }
  return {};
}

// `make` builds the parser's handler for the record, given the input it reads.
template <class MakeHandler>
base::Status DecodeWith(base::Reader& stream, std::int64_t limit, MakeHandler make) {
  // One byte past the limit is enough to tell a document that ends at the limit from one that
  // does not; nothing beyond it is ever requested.
  std::int64_t bound = limit < 0                                           ? 0
                       : limit == std::numeric_limits<std::int64_t>::max() ? limit
                                                                           : limit + 1;
  BoundedInput input(stream, bound);
  BoundedStream in(input);
  auto handler = make([&input] { return input.AtMostLeft(); });
  // The parser's stack holds one string at a time, and grows by half its size when full: a
  // string the size of the document would be copied about forty times on the way. Reserved at
  // the document's bound instead, it is copied never; the reservation is address space, and only
  // the pages a string touches are ever backed.
  return Parse<kParseFlags>(in, handler, ParserStack(bound), limit, input.Error());
}

template <class Record>
base::Status DecodeRecord(base::Reader& stream, std::int64_t limit, Record& out) {
  return DecodeWith(stream, limit, [&out](std::function<std::int64_t()> left) {
    return DocumentHandler(out, std::move(left));
  });
}

}  // namespace

base::Status Decode(base::Reader& stream, std::int64_t limit, Policy& out) {
  return DecodeRecord(stream, limit, out);
}

base::Status Decode(base::Reader& stream, std::int64_t limit, Manifest& out) {
  return DecodeRecord(stream, limit, out);
}

base::Status Decode(base::Reader& stream, std::int64_t limit, Envelope& out) {
  auto parsed = DecodeWith(stream, limit,
                           [&out](std::function<std::int64_t()>) { return EnvelopeHandler(out); });
  if (!parsed) return parsed;
  return CheckEnvelope(out);
}

base::Status DecodeInPlace(std::span<char> document, Manifest& out,
                           const std::function<void(std::size_t)>& passed) {
  InPlaceStream in(document, &passed);
  DocumentHandler handler(out, [&in] { return in.Left(); });
  // Strings are decoded where they lie, so the parser's stack holds nothing of them.
  static const std::optional<base::Error> kNoReadError;
  return Parse<kParseFlags | rapidjson::kParseInsituFlag>(
      in, handler, ParserStack(0), static_cast<std::int64_t>(document.size()), kNoReadError);
}

}  // namespace release
