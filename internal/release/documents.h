#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/memory/large_pages.h"
#include "internal/release/digest.h"
#include "internal/release/path_text.h"

namespace release {

// The target this launcher is built for; it picks the release and names the client executable.
inline constexpr std::string_view kLauncherTarget = "darwin-amd64";

// One entry of the policy's "releases": the release currently published for a target.
struct Release {
  std::string ClientVersion;  // "client_version", when the client differs from Version
  std::string Version;        // "version"
  std::string Manifest;       // "manifest": "manifests/<SHA256>.json"
  std::string SHA256;         // "sha256" of the manifest document's exact bytes

  const std::string& BinaryVersion() const;
};

// The release policy, policy.json. A map that is missing or null in JSON stays nullopt, which
// validation refuses; an empty JSON object is an empty, valid map.
struct Policy {
  std::int64_t Schema = 0;                                                   // "schema"
  std::optional<std::map<std::string, Release>> Releases;                    // "releases"
  std::optional<std::map<std::string, std::vector<std::string>>> Supported;  // "supported"
  std::vector<std::string> Messages;                                         // "messages"

  // True when `version` is listed, byte for byte, under `target` in Supported.
  bool Allows(std::string_view target, std::string_view version) const;
};

struct File {
  PathText Path;            // "path", relative with "/" between segments
  Digest SHA256;            // "sha256" of the content
  std::int64_t Size = 0;    // "size" in bytes
  bool Executable = false;  // "executable"
};

// The files of a manifest. A long list lives in large pages, which it fills from their first
// byte: 200,000 entries then cost a dozen page faults instead of thousands.
using FileList = std::vector<File, memory::LargePageAllocator<File>>;

// A release manifest.
struct Manifest {
  std::string ClientVersion;  // "client_version"
  std::int64_t Schema = 0;    // "schema"
  std::string Version;        // "version"
  std::string Target;         // "target"
  FileList Files;             // "files", in document order

  const std::string& BinaryVersion() const;
};

// Whether a manifest is the one a policy's release entry names for `target`: its target, its
// version and the client version it runs (BinaryVersion) all agree.
bool MatchesRelease(const Manifest& manifest, std::string_view target, const Release& release);

bool DigestOK(std::string_view text);
bool ValidVersion(std::string_view text);
bool ValidTarget(std::string_view text);
// "quarrowen-client.exe" for targets beginning with "windows-", else "quarrowen-client".
std::string ClientName(std::string_view target);

}  // namespace release
