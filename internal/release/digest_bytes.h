#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/release/chunking.h"

namespace release {

// A SHA-256 between the text the documents write (64 lower-case hexadecimal characters) and the
// 32 bytes a chunk index holds. Any other text has no bytes.
std::optional<ChunkHash> DigestBytes(std::string_view text);
std::string DigestText(const ChunkHash& hash);

}  // namespace release
