#include "internal/release/paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "internal/release/limits.h"

namespace release {
namespace {

// True when the text differs from the form Protected tests: it holds a capital ASCII letter, a
// non-ASCII byte (which may lower-case) or a backslash.
bool NeedsNormalForm(std::string_view text) {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Device names are ASCII, and no character outside ASCII upper-cases to one of their letters or
// digits (only "ı" and "ſ" upper-case into ASCII at all, to "I" and "S"), so a stem with a
// non-ASCII byte is never one and the comparison may upper-case ASCII alone.
bool IsDeviceStem(std::string_view stem) {
  if (stem.size() != 3 && stem.size() != 4) return false;
  char upper[4];
  for (std::size_t i = 0; i < stem.size(); ++i) {
    char c = stem[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  std::string_view u(upper, stem.size());
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
  return u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' &&
         u[3] <= '9';
}

// One segment of a path; `first_dot` is the position of its first full stop, or npos.
bool ValidSegment(std::string_view segment, std::size_t first_dot) {
  if (segment.empty() || segment.front() == '.') return false;
  if (segment.back() == '.' || segment.back() == ' ') return false;
  return !IsDeviceStem(segment.substr(0, first_dot));
}

}  // namespace

// ASCII takes a shortcut: the table agrees with plain ASCII arithmetic there, and paths are
// mostly ASCII.
std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    std::uint8_t b = s[i];
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {  // not UTF-8: keep the offending byte
      i = start + 1;
      out.push_back(static_cast<char>(s[start]));
      continue;
    }
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<std::uint32_t>(u_tolower(c)));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

// Empty segments are refused outright. Together with the refusal of "." and ".." segments
// below, that accepts exactly the paths that lexical cleaning would leave unchanged. One pass
// over the bytes: this runs for every file of every manifest.
bool ValidPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  std::size_t start = 0;
  std::size_t first_dot = std::string_view::npos;  // within the current segment
  for (std::size_t i = 0; i < path.size(); ++i) {
    switch (path[i]) {
      case '/':
        if (!ValidSegment(path.substr(start, i - start), first_dot)) return false;
        start = i + 1;
        first_dot = std::string_view::npos;
        break;
      case '.':
        if (first_dot == std::string_view::npos) first_dot = i - start;
        break;
      case '\\':
      case ':':
      case '\0':
      case '\r':
      case '\n':
        return false;
    }
  }
  return ValidSegment(path.substr(start), first_dot) && !Protected(path);
}

// The same rules as ValidPath, in an order that names the most useful fault first. Kept apart
// from ValidPath, which runs for every file of every manifest and stops at the first byte that
// refuses; the fuzz target checks that the two agree.
PathFault CheckPath(std::string_view path) {
  if (path.empty()) return {PathRule::kEmpty, path};
  if (path.size() > kMaxPathBytes) return {PathRule::kTooLong, path};
  if (auto bad = path.find_first_of(std::string_view("\\:\0\r\n", 5));
      bad != std::string_view::npos) {
    return {PathRule::kForbiddenCharacter, path.substr(bad, 1)};
  }
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return {PathRule::kNotClean, segment};
    if (segment.front() == '.') return {PathRule::kHidden, segment};
    if (segment.back() == '.' || segment.back() == ' ') {
      return {PathRule::kTrailingDotOrBlank, segment};
    }
    if (IsDeviceStem(segment.substr(0, segment.find('.')))) return {PathRule::kDeviceName, segment};
    start = end + 1;
  }
  if (Protected(path)) return {PathRule::kProtected, path};
  return {};
}

// Tests the lower-cased form with backslashes as separators. The base name (the last segment
// once trailing separators are dropped) is the last non-empty segment.
bool Protected(std::string_view path) {
  // Most paths already are in that form; only the others are copied.
  std::string text;
  std::string_view view = path;
  if (NeedsNormalForm(path)) {
    text = LowerCase(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    view = text;
  }
  std::string_view previous, base;
  for (std::size_t start = 0, i = 0; i <= view.size(); ++i) {
    if (i < view.size() && view[i] != '/') continue;
    std::string_view segment = view.substr(start, i - start);
    if (segment.starts_with('.')) return true;
    // The user data and minimap folders of the client stay the player's wherever the
    // "dataclient" folder stands.
    if (previous == "dataclient" && (segment == "userdata" || segment == "minimap")) return true;
    if (!segment.empty()) base = segment;
    previous = segment;
    start = i + 1;
  }
  return base == "settings.json" || base == "input_bindings.json" || base == "client_settings.json";
}

}  // namespace release
