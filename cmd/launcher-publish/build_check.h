#pragma once

#include <string>
#include <string_view>

#include "cmd/launcher-publish/problems.h"
#include "internal/release/documents.h"

namespace publisher {

// Judges a scanned build by the launcher's release rules, in the publisher's own words and
// before any content is read: every path (protected, hidden, reserved, trailing dot or blank,
// letter-case clash, a file inside a file), the size limits, the number of files, and the
// client, which must sit at the top and be executable. The manifest's digests are not looked
// at. Adds one problem per fault.
void CheckBuild(const release::Manifest& build, Problems& problems);

// Why a version text is refused, or empty when ValidVersion accepts it.
std::string VersionProblem(std::string_view option, std::string_view version);

}  // namespace publisher
