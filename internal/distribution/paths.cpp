#include "internal/distribution/paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace distribution {
namespace {

constexpr std::size_t kMaxPathBytes = 512;

// Applies a one-character case mapping to every character of `text`. ASCII takes a shortcut:
// the tables agree with plain ASCII arithmetic there, and paths are mostly ASCII.
template <class Map>
std::string MapCase(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(map(s[i])));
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
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, map(c));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool IsDeviceStem(std::string_view stem) {
  constexpr std::array<std::string_view, 4> kDevices{"CON", "PRN", "AUX", "NUL"};
  for (auto d : kDevices) {
    if (stem == d) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// One segment of a path that has already passed the character rules.
bool ValidSegment(std::string_view segment) {
  if (segment.empty() || segment.front() == '.') return false;
  if (segment.back() == '.' || segment.back() == ' ') return false;
  std::string_view stem = segment.substr(0, segment.find('.'));
  // Upper-casing keeps the number of characters, and a device name has at most four, each of
  // at most four bytes: a longer stem cannot be one.
  if (stem.size() > 4 * U8_MAX_LENGTH) return true;
  return !IsDeviceStem(MapCase(stem, [](UChar32 c) { return u_toupper(c); }));
}

}  // namespace

std::string LowerCase(std::string_view text) {
  return MapCase(text, [](UChar32 c) { return u_tolower(c); });
}

// Empty segments are refused outright. Together with the refusal of "." and ".." segments
// below, that accepts exactly the paths that lexical cleaning would leave unchanged.
bool ValidPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\0' || c == '\r' || c == '\n') return false;
  }
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    if (!ValidSegment(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !Protected(path);
}

bool Protected(std::string_view path) {
  std::string text = LowerCase(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string_view view = text;
  std::string_view trimmed = view.substr(0, view.find_last_not_of('/') + 1);
  std::string_view base = trimmed.substr(trimmed.find_last_of('/') + 1);
  if (base == "settings.json" || base == "input_bindings.json" ||
      base == "client_settings.json") {
    return true;
  }
  // The user data and minimap folders of the client stay the player's wherever the
  // "dataclient" folder stands.
  std::string_view previous;
  for (std::size_t start = 0;;) {
    std::size_t slash = view.find('/', start);
    std::string_view segment = view.substr(start, slash - start);
    if (segment.starts_with('.')) return true;
    if (previous == "dataclient" && (segment == "userdata" || segment == "minimap")) return true;
    if (slash == std::string_view::npos) return false;
    previous = segment;
    start = slash + 1;
  }
}

}  // namespace distribution
