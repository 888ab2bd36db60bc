#include "internal/release/paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/release/limits.h"

namespace release {
namespace {

// True when the text differs from the form Protected tests: it holds a capital ASCII letter, a
// non-ASCII byte (which may lower-case) or a backslash.
bool NeedsNormalForm(std::string_view text) {
  // Eight bytes at a time, as most paths need nothing and are read whole.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w & kHigh) != 0) return true;  // a byte that is not ASCII
    // Every byte is below 0x80 now, so no sum below carries into the next byte. Adding
    // 0x80 - 'A' sets a byte's top bit from 'A' on, adding 0x80 - '[' from past 'Z'.
    const std::uint64_t fromA = w + kOnes * (0x80 - 'A');
    const std::uint64_t pastZ = w + kOnes * (0x80 - '[');
    if ((fromA & ~pastZ & kHigh) != 0) return true;
    // A backslash is a zero byte once the word is XORed with backslashes.
    const std::uint64_t x = w ^ (kOnes * '\\');
    if (((x - kOnes) & ~x & kHigh) != 0) return true;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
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
  // Device stems are three or four bytes long; most segments are ruled out by that alone.
  const std::size_t stem = std::min(first_dot, segment.size());
  return (stem != 3 && stem != 4) || !IsDeviceStem(segment.substr(0, stem));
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

// Tests the lower-cased form with backslashes as separators. The base name is the last non-empty
// segment. Each rule is searched for rather than walked segment by segment: a path may hold 256
// segments, and most hold none of the texts sought.
bool Protected(std::string_view path) {
  // Most paths already are in that form; only the others are copied.
  std::string text;
  std::string_view view = path;
  if (NeedsNormalForm(path)) {
    text = LowerCase(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    view = text;
  }
  constexpr auto npos = std::string_view::npos;
  // A hidden segment: one that starts with a full stop.
  for (std::size_t dot = view.find('.'); dot != npos; dot = view.find('.', dot + 1)) {
    if (dot == 0 || view[dot - 1] == '/') return true;
  }
  // The user data and minimap folders of the client stay the player's wherever the
  // "dataclient" folder stands.
  constexpr std::string_view kClient = "dataclient/";
  for (std::size_t at = view.find(kClient); at != npos; at = view.find(kClient, at + 1)) {
    if (at != 0 && view[at - 1] != '/') continue;
    std::string_view next = view.substr(at + kClient.size());
    next = next.substr(0, next.find('/'));
    if (next == "userdata" || next == "minimap") return true;
  }
  // Trailing separators dropped, the text after the last one (npos + 1 wraps to 0).
  std::string_view base = view.substr(0, view.find_last_not_of('/') + 1);
  base.remove_prefix(base.rfind('/') + 1);
  return base == "settings.json" || base == "input_bindings.json" || base == "client_settings.json";
}

}  // namespace release
