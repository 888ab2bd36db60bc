#include "internal/release/document_handler.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "internal/base/quote.h"
#include "internal/release/field_keys.h"
#include "internal/release/validate.h"

namespace release {
namespace {

using Slot = DocumentHandler::Slot;

// The most entries of "files" kept: one more than a valid manifest lists, so that validation
// still sees too many. Entries past that are decoded as strictly as the others (their faults
// still fail the decoding) and then dropped, so memory stays bounded whatever the document.
constexpr std::size_t kMostFilesKept = kMaxFiles + 1;

using FieldKey = JsonField<Slot>;

constexpr FieldKey kPolicyKeys[] = {
    {"schema", Slot::kSchema},
    {"releases", Slot::kReleases},
    {"supported", Slot::kSupported},
    {"messages", Slot::kMessages},
};
constexpr FieldKey kReleaseKeys[] = {
    {"client_version", Slot::kClientVersion},
    {"version", Slot::kVersion},
    {"manifest", Slot::kManifest},
    {"sha256", Slot::kSHA256},
};
constexpr FieldKey kManifestKeys[] = {
    {"client_version", Slot::kClientVersion},
    {"schema", Slot::kSchema},
    {"version", Slot::kVersion},
    {"target", Slot::kTarget},
    {"files", Slot::kFiles},
};
constexpr FieldKey kFileKeys[] = {
    {"path", Slot::kPath},
    {"sha256", Slot::kSHA256},
    {"size", Slot::kSize},
    {"executable", Slot::kExecutable},
};
// The longest JSON key above, "client_version".
constexpr std::size_t kLongestKey = 14;

const FieldKey* Match(std::span<const FieldKey> fields, std::string_view key) {
  return MatchField(fields, key, kLongestKey);
}

std::string_view JsonKey(Slot slot) {
  return JsonKeyOf<Slot>({kPolicyKeys, kReleaseKeys, kManifestKeys, kFileKeys}, slot);
}

// Every text of a release document is UTF-8. Most are ASCII, checked eight bytes at a time.
bool ValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    if (length - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);  // refuses overlong forms, surrogates and truncated sequences
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

DocumentHandler::DocumentHandler(Policy& policy, std::function<std::int64_t()> left)
    : policy_(&policy), left_(std::move(left)) {
  Push(Container::kTop);
}

DocumentHandler::DocumentHandler(Manifest& manifest, std::function<std::int64_t()> left)
    : manifest_(&manifest), left_(std::move(left)) {
  Push(Container::kTop);
}

// What the next value fills: inside a record the field its key named, inside a map or list the
// entry or element the container holds.
Slot DocumentHandler::Next() const {
  switch (Top()) {
    case Container::kTop:
      return policy_ ? Slot::kPolicyDocument : Slot::kManifestDocument;
    case Container::kReleaseMap:
      return Slot::kReleaseEntry;
    case Container::kSupportedMap:
      return Slot::kVersionList;
    case Container::kTextList:
      return Slot::kListText;
    case Container::kFileList:
      return Slot::kFileEntry;
    default:
      return pending_;
  }
}

// The text field a slot names in the record being filled, or null for a non-text slot.
std::string* DocumentHandler::TextField(Slot slot) {
  switch (slot) {
    case Slot::kClientVersion:
      return Top() == Container::kRelease ? &release_->ClientVersion : &manifest_->ClientVersion;
    case Slot::kVersion:
      return Top() == Container::kRelease ? &release_->Version : &manifest_->Version;
    case Slot::kManifest:
      return &release_->Manifest;
    case Slot::kSHA256:
      return Top() == Container::kRelease ? &release_->SHA256 : nullptr;
    case Slot::kTarget:
      return &manifest_->Target;
    default:
      return nullptr;
  }
}

// A file entry's digest, which is held in place rather than as a text; null for any other slot.
Digest* DocumentHandler::DigestField(Slot slot) {
  return slot == Slot::kSHA256 && Top() == Container::kFile ? &file_->SHA256 : nullptr;
}

bool DocumentHandler::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

std::string_view DocumentHandler::RecordName() const {
  switch (Top()) {
    case Container::kPolicy:
      return "policy";
    case Container::kRelease:
      return "release entry";
    case Container::kFile:
      return "file entry";
    default:
      return "manifest";
  }
}

std::string DocumentHandler::Where() const {
  switch (Next()) {
    case Slot::kPolicyDocument:
      return "policy";
    case Slot::kManifestDocument:
      return "manifest";
    case Slot::kReleaseEntry:
      return "release entry";
    case Slot::kVersionList:
      return "supported version list";
    case Slot::kListText:
      return policy_ && list_ == &policy_->Messages ? "message" : "supported version";
    case Slot::kFileEntry:
      return "file entry";
    default:
      break;
  }
  return "\"" + std::string(JsonKey(Next())) + "\" of " + std::string(RecordName());
}

bool DocumentHandler::WrongType(std::string_view json_kind) {
  return Fail("cannot decode JSON " + std::string(json_kind) + " into " + Where());
}

// Null empties what it fills rather than failing: a writer may spell an empty field as null.
// The maps of a policy become absent, which validation refuses, unlike an empty object.
bool DocumentHandler::Null() {
  Slot slot = Next();
  // First, as a list of files may hold millions of them.
  if (slot == Slot::kFileEntry) {
    if (manifest_->Files.size() < kMostFilesKept) manifest_->Files.emplace_back();
    return true;
  }
  if (std::string* text = TextField(slot)) {
    text->clear();
    return true;
  }
  if (Digest* digest = DigestField(slot)) {
    *digest = Digest();
    return true;
  }
  if (slot == Slot::kPath) {
    file_->Path = PathText();
    return true;
  }
  switch (slot) {
    case Slot::kPolicyDocument:
    case Slot::kManifestDocument:
    case Slot::kReleaseEntry:  // the entry was made empty when its key was read
    case Slot::kVersionList:
      return true;
    case Slot::kSchema:
      (policy_ ? policy_->Schema : manifest_->Schema) = 0;
      return true;
    case Slot::kReleases:
      policy_->Releases.reset();
      return true;
    case Slot::kSupported:
      policy_->Supported.reset();
      return true;
    case Slot::kMessages:
      policy_->Messages.clear();
      return true;
    case Slot::kFiles:
      manifest_->Files.clear();
      return true;
    case Slot::kSize:
      file_->Size = 0;
      return true;
    case Slot::kExecutable:
      file_->Executable = false;
      return true;
    case Slot::kListText:
      list_->emplace_back();
      return true;
    default:
      return WrongType("null");
  }
}

bool DocumentHandler::Bool(bool value) {
  if (Next() != Slot::kExecutable) return WrongType("boolean");
  file_->Executable = value;
  return true;
}

// Every integer the parser can report within the signed 64-bit range arrives here.
bool DocumentHandler::Int64(std::int64_t value) {
  switch (Next()) {
    case Slot::kSchema:
      (policy_ ? policy_->Schema : manifest_->Schema) = value;
      return true;
    case Slot::kSize:
      file_->Size = value;
      return true;
    default:
      return WrongType("number");
  }
}

bool DocumentHandler::Uint64(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Double(0);  // refused the same way as any other number that is not an int64
  }
  return Int64(static_cast<std::int64_t>(value));
}

// The parser hands over fractions, exponents and integers beyond 64 bits as doubles.
bool DocumentHandler::Double(double) {
  Slot slot = Next();
  if (slot == Slot::kSchema || slot == Slot::kSize) {
    return Fail("cannot decode JSON number into " + Where() +
                ": not an integer within the signed 64-bit range");
  }
  return WrongType("number");
}

bool DocumentHandler::String(const char* text, rapidjson::SizeType length, bool) {
  if (!ValidUtf8({text, length})) return Fail("invalid UTF-8 in JSON string");
  Slot slot = Next();
  if (std::string* field = TextField(slot)) {
    field->assign(text, length);
    return true;
  }
  if (Digest* digest = DigestField(slot)) {
    *digest = Digest(std::string_view(text, length));
    return true;
  }
  if (slot == Slot::kPath) {
    // A dropped entry's path is never read; kept, it would hold on to the paths' blocks.
    if (file_ != &dropped_) file_->Path = paths_.Keep({text, length});
    return true;
  }
  if (slot != Slot::kListText) return WrongType("string");
  list_->emplace_back(text, length);
  return true;
}

// Containers are entered only where the document's shape has one. A repeated "releases" or
// "supported" key starts a fresh map, so the later value replaces the earlier one whole.
bool DocumentHandler::StartObject() {
  switch (Next()) {
    case Slot::kPolicyDocument:
      Push(Container::kPolicy);
      return true;
    case Slot::kManifestDocument:
      Push(Container::kManifest);
      return true;
    case Slot::kReleases:
      policy_->Releases.emplace();
      Push(Container::kReleaseMap);
      return true;
    case Slot::kSupported:
      policy_->Supported.emplace();
      Push(Container::kSupportedMap);
      return true;
    case Slot::kReleaseEntry:
      Push(Container::kRelease);
      return true;
    case Slot::kFileEntry:
      if (manifest_->Files.size() < kMostFilesKept) {
        file_ = &manifest_->Files.emplace_back();
      } else {
        // Never read, so never reset: whatever the entry holds is overwritten by the next.
        file_ = &dropped_;
      }
      Push(Container::kFile);
      return true;
    default:
      return WrongType("object");
  }
}

bool DocumentHandler::Key(const char* text, rapidjson::SizeType length, bool) {
  std::string_view key(text, length);
  if (!ValidUtf8(key)) return Fail("invalid UTF-8 in JSON string");
  std::span<const FieldKey> fields;
  switch (Top()) {
    // A target named twice keeps only its later entry, reset here before it is filled.
    case Container::kReleaseMap:
      // Target names are judged by validation, not here: any key is taken.
      release_ = &((*policy_->Releases)[std::string(key)] = Release{});
      return true;
    case Container::kSupportedMap:
      list_ = &((*policy_->Supported)[std::string(key)] = {});
      return true;
    case Container::kPolicy:
      fields = kPolicyKeys;
      break;
    case Container::kRelease:
      fields = kReleaseKeys;
      break;
    case Container::kManifest:
      fields = kManifestKeys;
      break;
    case Container::kFile:
      fields = kFileKeys;
      break;
    default:
      return Fail("unexpected object key");  // the parser gives keys only in objects
  }
  const FieldKey* field = Match(fields, key);
  if (!field) {
    return Fail("unknown field " + base::QuoteShort(key) + " in " + std::string(RecordName()));
  }
  pending_ = field->slot;
  return true;
}

// The parser pairs every end with its start, and only starts this handler accepted are pushed.
bool DocumentHandler::EndObject(rapidjson::SizeType) {
  --depth_;
  return true;
}

// As for objects: a repeated "messages" or "files" key starts its list afresh.
bool DocumentHandler::StartArray() {
  switch (Next()) {
    case Slot::kMessages:
      policy_->Messages.clear();
      list_ = &policy_->Messages;
      Push(Container::kTextList);
      return true;
    case Slot::kVersionList:
      Push(Container::kTextList);
      return true;
    case Slot::kFiles: {
      // Room for as many entries as the rest of the document could hold, up to the most a
      // manifest may list. Memory reserved is not touched until used, so this avoids the copies
      // and fresh pages of growing a list of many thousand entries, at no cost when it is short.
      constexpr std::int64_t kSmallestValidEntry = 80;  // a path, a digest, braces and quotes
      manifest_->Files.clear();
      manifest_->Files.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(
          left_() / kSmallestValidEntry, 0, static_cast<std::int64_t>(kMostFilesKept))));
      // Paths are about a quarter of an entry's bytes.
      paths_.Expect(static_cast<std::size_t>(std::max<std::int64_t>(left_() / 4, 0)));
      Push(Container::kFileList);
      return true;
    }
    default:
      return WrongType("array");
  }
}

bool DocumentHandler::EndArray(rapidjson::SizeType) {
  --depth_;
  return true;
}

}  // namespace release
