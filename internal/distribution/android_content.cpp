#include <array>
#include <string_view>

#include "internal/distribution/paths.h"

namespace distribution {

// What an Android content release may carry: runtime content in the formats the Android client
// can load. The Vulkan effect commands are desktop-only.
bool androidResource(std::string_view path) {
  if (!runtimeContent(path)) return false;
  if (path.starts_with("visuals/Effects/Commands_GameVFX_Vulkan/")) return false;

  std::string_view last = path.substr(path.rfind('/') + 1);
  std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    // Extensions are recognised in any letter case.
    std::string extension = LowerCase(last.substr(dot));
    constexpr std::array<std::string_view, 8> kExtensions{".glb", ".ogg", ".png",  ".ttf",
                                                          ".txt", ".wav", ".json", ".asset"};
    for (auto e : kExtensions) {
      if (extension == e) return true;
    }
  }
  return path.ends_with(".json.gz") || path == "visuals/3d/world-items.zip";
}

}  // namespace distribution
