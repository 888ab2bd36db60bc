/*
 * Fills an Envelope from rapidjson's events and checks the finished record. Key stores the field
 * it matched in pending_; the value event after it calls Next, which picks the slot from the
 * innermost container on the stack and, inside an object, from pending_. A handler that returns
 * false ends the parse, with the reason left in error_. CheckEnvelope is a separate step on the
 * decoded record, because a later duplicate key may still replace a value while the parse runs.
 */
#include "internal/release/envelope_handler.h"

#include <limits>
#include <span>
#include <string_view>

#include "internal/base/quote.h"
#include "internal/release/base64.h"
#include "internal/release/ed25519.h"
#include "internal/release/field_keys.h"

namespace release {
namespace {

using Slot = EnvelopeHandler::Slot;

using FieldKey = JsonField<Slot>;

constexpr FieldKey kEnvelopeKeys[] = {
    {"serial", Slot::kSerial},         {"expires", Slot::kExpires}, {"policy", Slot::kPolicy},
    {"signatures", Slot::kSignatures}, {"channel", Slot::kChannel},
};
constexpr FieldKey kSignatureKeys[] = {
    {"key", Slot::kKey},
    {"sig", Slot::kSig},
};
// "signatures", the longest key above.
constexpr std::size_t kLongestKey = 10;

const FieldKey* Match(std::span<const FieldKey> fields, std::string_view key) {
  return MatchField(fields, key, kLongestKey);
}

// The document and a list entry have no key and stand in neither table, so Where names those two
// itself before it comes here.
std::string_view JsonKey(Slot slot) {
  return JsonKeyOf<Slot>({kEnvelopeKeys, kSignatureKeys}, slot);
}

}  // namespace

Slot EnvelopeHandler::Next() const {
  switch (stack_[depth_ - 1]) {
    case Container::kTop:
      return Slot::kDocument;
    case Container::kSignatureList:
      return Slot::kEntry;
    default:
      return pending_;
  }
}

// The parser pairs every end with its start, and only starts accepted here are pushed; the
// shape has four levels at most, so the stack cannot overflow.
bool EnvelopeHandler::Push(Container c) {
  stack_[depth_++] = c;
  return true;
}

// pending_ is not restored: after the signature list it may still name a field of the last
// signature. Nothing reads it then, as the next event inside the envelope is a key, which sets it
// anew, or the end.
bool EnvelopeHandler::Pop() {
  --depth_;
  return true;
}

bool EnvelopeHandler::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

std::string EnvelopeHandler::Where() const {
  switch (Next()) {
    case Slot::kDocument:
      return "signed policy";
    case Slot::kEntry:
      return "signature entry";
    default:
      return "\"" + std::string(JsonKey(Next())) + "\"";
  }
}

bool EnvelopeHandler::WrongType(std::string_view json_kind) {
  return Fail("cannot decode JSON " + std::string(json_kind) + " into " + Where());
}

bool EnvelopeHandler::Null() {
  switch (Next()) {
    case Slot::kDocument:
      return true;
    case Slot::kSerial:
      envelope_.Serial = 0;
      return true;
    case Slot::kExpires:
      envelope_.Expires.clear();
      return true;
    case Slot::kPolicy:
      envelope_.Policy.clear();
      return true;
    case Slot::kSignatures:
      envelope_.Signatures.clear();
      return true;
    case Slot::kChannel:
      // Not cleared like the other texts: an empty channel would fail ValidChannel, while null has
      // to count as a key left out.
      envelope_.Channel = kDefaultChannel;
      return true;
    case Slot::kEntry:
      // Null still counts as an entry: its empty key has 0 bytes, so CheckEnvelope refuses the
      // envelope.
      envelope_.Signatures.emplace_back();
      return true;
    case Slot::kKey:
      envelope_.Signatures.back().Key.clear();
      return true;
    case Slot::kSig:
      envelope_.Signatures.back().Sig.clear();
      return true;
  }
  return WrongType("null");
}

bool EnvelopeHandler::Int64(std::int64_t value) {
  if (Next() != Slot::kSerial) return WrongType("number");
  envelope_.Serial = value;
  return true;
}

bool EnvelopeHandler::Uint64(std::uint64_t value) {
  // 9223372036854775808, one past the largest signed value, would turn negative in the cast below;
  // Double gives the range message instead.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Double(0);
  }
  return Int64(static_cast<std::int64_t>(value));
}

// 1.0 and 1e2 come here as well, so a serial is refused for its spelling even when its value is
// whole. The slot is checked first, so that a number for another field is reported as a wrong
// type.
bool EnvelopeHandler::Double(double) {
  if (Next() != Slot::kSerial) return WrongType("number");
  return Fail(
      "cannot decode JSON number into \"serial\": not an integer within the signed "
      "64-bit range");
}

bool EnvelopeHandler::String(const char* text, rapidjson::SizeType length, bool) {
  std::string_view value(text, length);
  std::string* bytes = nullptr;
  switch (Next()) {
    // Both checked with the rest once the parse is done, as they may be replaced or left out.
    case Slot::kExpires:
      envelope_.Expires.assign(value);
      return true;
    case Slot::kChannel:
      envelope_.Channel.assign(value);
      return true;
    case Slot::kPolicy:
      bytes = &envelope_.Policy;
      break;
    case Slot::kKey:
      // back() exists: a key inside a signature object comes after StartObject has appended its
      // entry.
      bytes = &envelope_.Signatures.back().Key;
      break;
    case Slot::kSig:
      bytes = &envelope_.Signatures.back().Sig;
      break;
    default:
      return WrongType("string");
  }
  auto decoded = DecodeBase64(value);
  if (!decoded) return Fail(Where() + " is not canonical padded base64");
  *bytes = std::move(*decoded);
  return true;
}

bool EnvelopeHandler::StartObject() {
  switch (Next()) {
    case Slot::kDocument:
      return Push(Container::kEnvelope);
    case Slot::kEntry:
      envelope_.Signatures.emplace_back();
      return Push(Container::kSignature);
    default:
      return WrongType("object");
  }
}

bool EnvelopeHandler::Key(const char* text, rapidjson::SizeType length, bool) {
  std::string_view key(text, length);
  // The parser sends keys inside objects alone, and just two kinds are pushed, so what is not the
  // envelope is a signature.
  bool inEnvelope = stack_[depth_ - 1] == Container::kEnvelope;
  const FieldKey* field =
      Match(inEnvelope ? std::span<const FieldKey>(kEnvelopeKeys) : kSignatureKeys, key);
  if (!field) {
    return Fail("unknown field " + base::QuoteShort(key) + " in " +
                (inEnvelope ? "signed policy" : "signature entry"));
  }
  pending_ = field->slot;
  return true;
}

// A repeated "signatures" key starts the list afresh, so the later value replaces the earlier.
bool EnvelopeHandler::StartArray() {
  if (Next() != Slot::kSignatures) return WrongType("array");
  envelope_.Signatures.clear();
  return Push(Container::kSignatureList);
}

base::Status CheckEnvelope(const Envelope& e) {
  if (e.Serial <= 0) return base::Fail("signed policy serial must be positive");
  if (!e.Expires.empty() && !ExpiryTime(e.Expires)) {
    return base::Fail("signed policy expires is not an RFC 3339 UTC time");
  }
  if (!ValidChannel(e.Channel)) return base::Fail("signed policy channel is not a channel name");
  // Counts the list that remains after the parse; entries of an earlier, replaced "signatures" are
  // gone by now.
  if (e.Signatures.size() > kMaxSignatures) {
    return base::Fail("signed policy carries " + std::to_string(e.Signatures.size()) +
                      " signatures; at most " + std::to_string(kMaxSignatures) + " are read");
  }
  for (const auto& s : e.Signatures) {
    if (s.Key.size() != kEd25519KeySize) return base::Fail("signature key is not 32 bytes");
    if (s.Sig.size() != kEd25519SignatureSize) return base::Fail("signature is not 64 bytes");
  }
  return {};
}

}  // namespace release
