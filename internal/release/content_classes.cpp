#include "internal/release/content_classes.h"

#include <array>
#include <string>

#include "internal/release/paths.h"

namespace release {
namespace {

bool EndsWithPngOrJson(std::string_view path) {
  return path.ends_with(".png") || path.ends_with(".json");
}

}  // namespace

// The game content a release carries besides the executables: every test here is exact and
// case-sensitive, because the client looks its content up by these exact names.
bool runtimeContent(std::string_view path) {
  constexpr std::array<std::string_view, 7> kNamed{
      "font/OFL.txt",
      "thingdb.json",
      "market_items.json",
      "visual_assets.json",
      "font/Inter_18pt-Medium.ttf",
      "font/Inter-VariableFont_opsz,wght.ttf",
      "font/Inter-Italic-VariableFont_opsz,wght.ttf",
  };
  for (auto name : kNamed) {
    if (path == name) return true;
  }
  constexpr std::array<std::string_view, 4> kTrees{"visuals/", "assets/Audio/IU/",
                                                   "assets/Audio/World/", "assets/Audio/Effects/"};
  for (auto tree : kTrees) {
    if (path.starts_with(tree)) return true;
  }

  std::size_t slash = path.find('/');
  std::string_view top = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  if (top == "assets") {
    if (rest.starts_with("Audio/Music/") && rest.ends_with(".ogg")) return true;
    return rest.find('/') == std::string_view::npos && EndsWithPngOrJson(rest);
  }
  if (top == "vfx") return rest.starts_with("gamevfx3/") && EndsWithPngOrJson(rest);
  if (slash != std::string_view::npos) return false;
  return path.ends_with(".asset") || (path.starts_with("lang_") && path.ends_with(".json"));
}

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

}  // namespace release
