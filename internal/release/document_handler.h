#pragma once

#include <rapidjson/reader.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/release/documents.h"

namespace release {

// Maps the parser's events strictly onto a Policy or a Manifest. A key is matched to a field
// exactly, else ignoring letter case (Unicode simple case folding); a key that matches no field,
// a value of the wrong JSON type, or an integer field given anything but an integer within the
// signed 64-bit range stops the parse with a message in Error(). JSON null leaves a field at its
// empty value (for the maps of a policy: absent). When a key appears twice, the later value
// replaces the earlier one whole. A manifest keeps at most one file entry more than a valid one
// may list; later entries are decoded in full and dropped. Only the shapes of the two documents
// are ever entered, so the parser's nesting stays within a few levels whatever the input.
class DocumentHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentHandler> {
 public:
  // `left` tells at most how many bytes of the document remain; it sizes the list of files.
  DocumentHandler(Policy& policy, std::function<std::int64_t()> left);
  DocumentHandler(Manifest& manifest, std::function<std::int64_t()> left);

  // Why the parse was stopped, if the handler stopped it.
  const std::optional<std::string>& Error() const { return error_; }

  bool Null();
  bool Bool(bool value);
  bool Int(int value) { return Int64(value); }
  bool Uint(unsigned value) { return Int64(value); }
  bool Int64(std::int64_t value);
  bool Uint64(std::uint64_t value);
  bool Double(double value);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType members);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elements);

  // What a value fills. The record fields carry the name of their JSON key.
  enum class Slot {
    kPolicyDocument,
    kManifestDocument,
    kSchema,
    kReleases,
    kSupported,
    kMessages,
    kClientVersion,
    kVersion,
    kManifest,
    kSHA256,
    kTarget,
    kFiles,
    kPath,
    kSize,
    kExecutable,
    kReleaseEntry,  // a value of "releases"
    kVersionList,   // a value of "supported"
    kListText,      // an element of a version list or of "messages"
    kFileEntry,     // an element of "files"
  };

 private:
  // The JSON containers the parser is inside of.
  enum class Container {
    kTop,
    kPolicy,
    kRelease,
    kManifest,
    kFile,
    kReleaseMap,
    kSupportedMap,
    kTextList,
    kFileList,
  };

  Slot Next() const;
  std::string* TextField(Slot slot);
  Digest* DigestField(Slot slot);
  void Push(Container c) { stack_[depth_++] = c; }
  Container Top() const { return stack_[depth_ - 1]; }
  bool Fail(std::string message);
  bool WrongType(std::string_view json_kind);
  std::string_view RecordName() const;  // of the record object the parser is inside of
  std::string Where() const;            // what the next value fills, for messages

  Policy* policy_ = nullptr;
  Manifest* manifest_ = nullptr;
  Release* release_ = nullptr;                // the release entry being filled
  File* file_ = nullptr;                      // the file entry being filled
  File dropped_;                              // fills for entries past the most kept
  PathTexts paths_;                           // holds the paths of the entries kept
  std::vector<std::string>* list_ = nullptr;  // the version list or "messages" being filled
  Slot pending_ = Slot::kSchema;              // inside a record: the field the next value fills
  std::array<Container, 6> stack_{};          // deepest shape: top, policy, releases, release
  std::size_t depth_ = 0;
  std::optional<std::string> error_;
  std::function<std::int64_t()> left_;
};

}  // namespace release
