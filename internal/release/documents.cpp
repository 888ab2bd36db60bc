/*
 * Decides whether digests, versions and targets are well formed, and whether a manifest or a
 * version agrees with the policy. The checks keep no state between calls and answer a mismatch
 * with false rather than an error. Releases and manifests share one rule for the client's version,
 * an empty ClientVersion falling back to Version, and MatchesRelease compares through it.
 */
#include "internal/release/documents.h"

#include <algorithm>
#include <array>

namespace release {
namespace {

constexpr std::array<std::string_view, 10> kValidTargets{
    "darwin-amd64", "darwin-arm64", "linux-386",     "linux-amd64", "linux-arm",
    "linux-arm64",  "windows-386",  "windows-amd64", "windows-arm", "windows-arm64",
};

bool AsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

const std::string& Release::BinaryVersion() const {
  return ClientVersion.empty() ? Version : ClientVersion;
}

const std::string& Manifest::BinaryVersion() const {
  return ClientVersion.empty() ? Version : ClientVersion;
}

// Two records may spell the client version differently and still match: Version "1.2" with an
// empty ClientVersion agrees with Version "1.2" and ClientVersion "1.2".
bool MatchesRelease(const Manifest& manifest, std::string_view target, const Release& release) {
  return manifest.Target == target && manifest.Version == release.Version &&
         manifest.BinaryVersion() == release.BinaryVersion();
}

bool Policy::Allows(std::string_view target, std::string_view version) const {
  if (!Supported) return false;
  // The map's default ordering cannot look up a string_view, hence the temporary key.
  auto it = Supported->find(std::string(target));
  if (it == Supported->end()) return false;
  return std::ranges::find(it->second, version) != it->second.end();
}

bool DigestOK(std::string_view text) {
  // A table rather than range tests: this runs for every file of every manifest.
  static constexpr auto kLowerHex = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("0123456789abcdef")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  if (text.size() != 64) return false;
  bool ok = true;
  // The cast keeps a byte of 0x80 or above from becoming a negative index where char is signed.
  for (char c : text) ok &= kLowerHex[static_cast<unsigned char>(c)];
  return ok;
}

// The version pattern ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$, checked by hand: a regex engine's "$"
// would also accept a trailing line break.
bool ValidVersion(std::string_view text) {
  // The test for empty comes first, as text[0] needs at least one character.
  if (text.empty() || text.size() > 64 || !AsciiAlnum(text[0])) return false;
  return std::ranges::all_of(
      text.substr(1), [](char c) { return AsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool ValidTarget(std::string_view text) {
  return std::ranges::find(kValidTargets, text) != kValidTargets.end();
}

std::string ClientName(std::string_view target) {
  return target.starts_with("windows-") ? "quarrowen-client.exe" : "quarrowen-client";
}

}  // namespace release
