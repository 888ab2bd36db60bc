#pragma once

#include <string_view>

namespace distribution {

// Whether a path may be listed in a manifest at all, and so whether an installation may ever
// create or replace a file there.
bool ValidPath(std::string_view path);
// The player's own files and the directory's bookkeeping (every hidden name among them).
bool Protected(std::string_view path);
// Content classes: game content in general, and what an Android content manifest may carry.
bool runtimeContent(std::string_view path);
bool androidResource(std::string_view path);

}  // namespace distribution
