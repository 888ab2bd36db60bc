#include "internal/release/decode.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "internal/release/bounded_stream.h"
#include "internal/release/document_handler.h"
#include "internal/release/envelope_handler.h"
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
  auto handler = make(input);
  // The parser's stack holds one string at a time, and grows by half its size when full: a
  // string the size of the document would be copied about forty times on the way. Reserved at
  // the document's bound instead, it is copied never; the reservation is address space, and only
  // the pages a string touches are ever backed.
  rapidjson::Reader reader(nullptr, ParserStack(bound));
  reader.Parse<kParseFlags>(in, handler);
  if (reader.HasParseError()) {
    if (input.Error()) return std::unexpected(*input.Error());
    if (handler.Error()) return base::Fail(*handler.Error());
    if (in.Exhausted()) return base::Fail("unexpected end of JSON input");
    // The parser sees a NUL byte as the end of its input; name it for what it is.
    std::string_view reason =
        in.AtNulByte() ? "NUL byte" : SyntaxReason(reader.GetParseErrorCode());
    return base::Fail("invalid JSON at offset " + std::to_string(reader.GetErrorOffset()) + ": " +
                      std::string(reason));
  }
  // Whatever follows the value may only be white space up to the end of the bounded stream:
  // a second value, a stray byte, a partial value or a read error all fail alike.
  if (static_cast<std::int64_t>(in.Tell()) > limit || !in.OnlyWhiteSpaceLeft()) {
    return base::Fail("oversize or trailing JSON");
  }
  return {};
}

template <class Record>
base::Status DecodeRecord(base::Reader& stream, std::int64_t limit, Record& out) {
  return DecodeWith(stream, limit, [&out](const BoundedInput& input) {
    return DocumentHandler(out, [&input] { return input.AtMostLeft(); });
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
  auto parsed =
      DecodeWith(stream, limit, [&out](const BoundedInput&) { return EnvelopeHandler(out); });
  if (!parsed) return parsed;
  return CheckEnvelope(out);
}

}  // namespace release
