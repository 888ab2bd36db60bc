#pragma once

#include <string>
#include <string_view>

namespace release {

// Whether a path may be listed in a manifest at all, and so whether an installation may ever
// create or replace a file there.
bool ValidPath(std::string_view path);
// The player's own files and the directory's bookkeeping (every hidden name among them).
bool Protected(std::string_view path);

// Which rule of ValidPath a path breaks, for tools that explain a refusal rather than act on it.
// The answer is kNone exactly when ValidPath accepts the path.
enum class PathRule {
  kNone,
  kEmpty,               // the empty path
  kTooLong,             // over 512 bytes
  kForbiddenCharacter,  // a backslash, colon, NUL, carriage return or line feed
  kNotClean,            // an empty, "." or ".." segment (so also a leading or trailing "/")
  kHidden,              // a segment beginning with a full stop
  kTrailingDotOrBlank,  // a segment ending with a full stop or a blank
  kDeviceName,          // a reserved device name as a segment or a segment's stem
  kProtected,           // a player file or folder (Protected)
};
struct PathFault {
  PathRule rule = PathRule::kNone;
  // The offending segment (or, for kForbiddenCharacter, the character), viewing the path.
  std::string_view part;
};
PathFault CheckPath(std::string_view path);

// The text with every character replaced by its Unicode simple lower-case mapping, one
// character at a time (so "İ" becomes "i" and the length may change). Bytes that are not UTF-8
// are kept as they are rather than all collapsing into one replacement character.
std::string LowerCase(std::string_view text);

}  // namespace release
