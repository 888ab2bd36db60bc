#pragma once

#include <string_view>

namespace release {

// Content classes: game content in general, and what an Android content manifest may carry.
bool runtimeContent(std::string_view path);
bool androidResource(std::string_view path);

}  // namespace release
