/*
 * Turns the faults of a scanned build into text for the publisher, gathering them in Problems
 * instead of stopping at the first. CheckBuild goes through the files once for faults that a file
 * shows alone, then CheckNames compares the paths with one another and CheckClient looks for the
 * program to start. The manifest is only read, and its files must come sorted for clashes to be
 * reported against the right name.
 */
#include "cmd/launcher-publish/build_check.h"

#include <map>
#include <set>

#include "cmd/launcher-publish/problems.h"
#include "cmd/launcher-publish/reporter.h"
#include "internal/base/quote.h"
#include "internal/release/content_classes.h"
#include "internal/release/paths.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

using release::PathRule;

// For this target the client check gives way to a rule against executables and non-resources.
constexpr std::string_view kAndroidContent = "android-content";

std::string PathReason(const release::PathFault& fault, std::string_view path) {
  switch (fault.rule) {
    case PathRule::kNone:
      return "";
    case PathRule::kEmpty:
      return "an empty path";
    case PathRule::kTooLong:
      return "a path of " + std::to_string(path.size()) + " bytes; the limit is 512";
    case PathRule::kForbiddenCharacter: {
      // These must cover each character CheckPath forbids: `at` throws for one that is not listed
      // here.
      static const std::map<char, std::string> names{{'\\', "a backslash"},
                                                     {':', "a colon"},
                                                     {'\0', "a NUL character"},
                                                     {'\r', "a carriage return"},
                                                     {'\n', "a line feed"}};
      return names.at(fault.part.front()) + ", which the launcher does not allow in names";
    }
    case PathRule::kNotClean:
      return "an empty, \".\" or \"..\" segment";
    case PathRule::kHidden:
      return "a hidden name (" + base::Quote(fault.part) + ")";
    case PathRule::kTrailingDotOrBlank:
      return "a trailing dot or blank (" + base::Quote(fault.part) + ")";
    case PathRule::kDeviceName:
      return "a reserved device name (" + base::Quote(fault.part) + ")";
    case PathRule::kProtected:
      return "a player file the launcher protects";
  }
  return "";
}

// Letter-case clashes and files inside files, judged on the lower-cased paths as the launcher
// does. Files come sorted, so the first of two clashing names is the one kept.
void CheckNames(const release::Manifest& build, Problems& problems) {
  // `emplace` leaves an existing entry alone, so a third spelling is also reported against the
  // first. With "Data/a" and "data/a", the upper-case name sorts first and the problem goes to
  // "data/a".
  std::map<std::string, std::string> seen;  // lower-cased path -> path
  for (const auto& f : build.Files) {
    auto [it, added] = seen.emplace(release::LowerCase(f.Path.view()), f.Path.str());
    if (!added)
      problems.AddPath(f.Path.view(), "a letter-case clash with " + QuotePath(it->second));
  }
  // One problem per file that is also a folder, naming the first path found inside it.
  std::set<std::string> reported;
  for (const auto& [key, path] : seen) {
    // Tries the parents from the deepest up: "data/a/b" looks for "data/a", then "data". The test
    // for `slash > 0` matters for a path that begins with "/", where `slash - 1` would wrap round
    // and start the search again from the end.
    for (auto slash = key.rfind('/'); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      auto file = seen.find(key.substr(0, slash));
      if (file == seen.end()) continue;
      if (reported.insert(file->first).second) {
        problems.AddPath(path,
                         "a file inside " + QuotePath(file->second) + ", which is also a file");
      }
      // Stopping at the nearest file loses nothing. If "data" is a file as well, "data/a" has its
      // own turn in the outer loop and reports it.
      break;
    }
  }
}

void CheckClient(const release::Manifest& build, Problems& problems) {
  const std::string client = release::ClientName(build.Target);
  const std::string lowered = release::LowerCase(client);
  // Points into `build.Files`, which stays unchanged during the check.
  const release::File* atTop = nullptr;
  std::string elsewhere;
  for (const auto& f : build.Files) {
    if (f.Path == client) atTop = &f;
    std::string_view path = f.Path.view();
    // For a path without a slash, `npos + 1` wraps to 0 and the whole path is the name.
    std::string name(path.substr(path.rfind('/') + 1));
    // Remembers the first near miss as a hint for the message: the right name in a subfolder, or
    // the name in other letter case, even at the top.
    if (f.Path != client && release::LowerCase(name) == lowered && elsewhere.empty()) {
      elsewhere = f.Path.view();
    }
  }
  if (atTop == nullptr) {
    std::string text = "no client at the top: the build needs " + base::Quote(client) +
                       " directly in the build folder";
    if (!elsewhere.empty()) text += " (found " + QuotePath(elsewhere) + ")";
    problems.Add(std::move(text));
  } else if (!atTop->Executable) {
    problems.AddPath(client,
                     "the client is not executable, so players could not start it; "
                     "run chmod +x on it");
  }
}

}  // namespace

std::string VersionProblem(std::string_view option, std::string_view version) {
  if (release::ValidVersion(version)) return "";
  return std::string(option) + " " + base::QuoteShort(version) +
         ": a version text that is not allowed; use 1 to 64 ASCII letters, digits, \".\", \"_\" "
         "and \"-\", beginning with a letter or digit";
}

void CheckBuild(const release::Manifest& build, Problems& problems) {
  const bool android = build.Target == kAndroidContent;
  if (build.Files.empty()) problems.Add("the build folder holds no files");
  if (build.Files.size() > release::kMaxFiles) {
    problems.Add("the build holds " + std::to_string(build.Files.size()) +
                 " files; a release may hold at most " + std::to_string(release::kMaxFiles));
  }
  std::int64_t total = 0;
  for (const auto& f : build.Files) {
    // One file can add several problems, as the path, size and Android checks do not exclude each
    // other.
    if (auto fault = release::CheckPath(f.Path.view()); fault.rule != PathRule::kNone) {
      problems.AddPath(f.Path.view(), PathReason(fault, f.Path.view()));
    }
    if (f.Size > release::kMaxFileSize) {
      problems.AddPath(f.Path.view(),
                       "over the size limit of 8 GiB per file (" + FormatBytes(f.Size) + ")");
    }
    // An executable is reported for that alone, without a second problem about its not being a
    // resource.
    if (android && f.Executable) {
      problems.AddPath(f.Path.view(), "an executable file, which Android content may not carry");
    } else if (android && !release::androidResource(f.Path.view())) {
      problems.AddPath(f.Path.view(),
                       "not an Android resource, which is all Android content may carry");
    }
    // Files over their own limit count too. Nine files of exactly 8 GiB each pass singly but add
    // up to 72 GiB, over the release limit.
    total += f.Size;
  }
  CheckNames(build, problems);
  if (total > release::kMaxReleaseSize) {
    problems.Add("the build is over the size limit of 64 GiB per release (" + FormatBytes(total) +
                 ")");
  }
  // An empty build already has its problem, so a missing client is not reported on top of it.
  if (!android && !build.Files.empty()) CheckClient(build, problems);
}

}  // namespace publisher
