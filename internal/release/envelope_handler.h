#pragma once

#include <rapidjson/reader.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/release/envelope.h"

namespace release {

// Maps the parser's events strictly onto an Envelope, by the rules of the release documents: a
// key matches its field exactly or else ignoring case, a key that matches no field stops the
// parse, JSON null leaves a field as when it is left out (empty, or for "channel" the default
// channel), a later duplicate key replaces the earlier value whole,
// "serial" takes only an integer within the signed 64-bit range. The base64 texts are decoded
// as they arrive and refused unless canonical. Why it stopped is in Error().
class EnvelopeHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EnvelopeHandler> {
 public:
  explicit EnvelopeHandler(Envelope& envelope) : envelope_(envelope) {}

  const std::optional<std::string>& Error() const { return error_; }

  bool Null();
  bool Bool(bool) { return WrongType("boolean"); }
  bool Int(int value) { return Int64(value); }
  bool Uint(unsigned value) { return Int64(value); }
  bool Int64(std::int64_t value);
  bool Uint64(std::uint64_t value);
  bool Double(double value);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType) { return Pop(); }
  bool StartArray();
  bool EndArray(rapidjson::SizeType) { return Pop(); }

  enum class Slot {
    kDocument,
    kSerial,
    kExpires,
    kPolicy,
    kSignatures,
    kChannel,
    kEntry,
    kKey,
    kSig
  };

 private:
  enum class Container { kTop, kEnvelope, kSignatureList, kSignature };

  Slot Next() const;
  bool Push(Container c);
  bool Pop();
  bool Fail(std::string message);
  bool WrongType(std::string_view json_kind);
  std::string Where() const;

  Envelope& envelope_;
  Slot pending_ = Slot::kSerial;  // inside an object: the field its last key named
  std::array<Container, 4> stack_{Container::kTop};
  std::size_t depth_ = 1;
  std::optional<std::string> error_;
};

// The rules a decoded envelope must meet beyond its shape: a positive serial, an expires text
// that ExpiryTime reads, a channel that ValidChannel accepts, at most kMaxSignatures signatures,
// and 32-byte keys with 64-byte signatures.
base::Status CheckEnvelope(const Envelope& envelope);

}  // namespace release
