#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace publisher {

// The whole of a small file the studio names, such as a notes file, following links as any
// program would. Errors carry the system's reason and no path, so that the caller names the
// file and what it was for: "cannot read messages file notes.txt: No such file or directory".
base::Result<std::string> ReadText(const std::string& path);

// The non-empty lines of `text`, each without the "\r" a file written on Windows ends it with.
std::vector<std::string> NonEmptyLines(const std::string& text);

}  // namespace publisher
