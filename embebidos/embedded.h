#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace embebidos {

// The read-only files built into the program: "embebidos/wallpaper.png", the three sprite
// sheets "embebidos/es.png", "embebidos/en.png", "embebidos/br.png", the three flags
// "embebidos/flag-<code>.png" and the font "embebidos/DejaVuSans.ttf". The bytes live for the
// whole process. Nothing is read from disk.
std::optional<std::span<const uint8_t>> Find(std::string_view path);

}  // namespace embebidos
