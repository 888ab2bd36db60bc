#include "internal/launcherui/sdl_library.h"

#include <cstdlib>
#include <type_traits>

#include "internal/launcherui/shared_library.h"
// Last: it brings X11's macros.
#include <SDL2/SDL_syswm.h>

namespace launcherui {
namespace {

#if defined(__APPLE__)
constexpr const char* kSoname = "libSDL2-2.0.0.dylib";
#else
constexpr const char* kSoname = "libSDL2-2.0.so.0";
#endif

static_assert(
    std::is_same_v<decltype(SdlLibrary::GetWindowWMInfo), decltype(&::SDL_GetWindowWMInfo)>);

base::Result<SdlLibrary> BindAll() {
  auto library = SharedLibrary::Open(kSoname);
  if (!library) return std::unexpected(library.error());
  SdlLibrary sdl{};
  base::Result<void> bound;  // not base::Status: X11 defines Status as a macro
  // Pairs each member with the symbol of the same name, so the two cannot drift apart; the
  // first failure stops the binding.
#define LAUNCHER_BIND(name) \
  if (bound) bound = library->Bind("SDL_" #name, &sdl.name)
  LAUNCHER_BIND(ConvertPixels);
  LAUNCHER_BIND(CreateWindow);
  LAUNCHER_BIND(DestroyWindow);
  LAUNCHER_BIND(FillRect);
  LAUNCHER_BIND(GetError);
  LAUNCHER_BIND(GetGlobalMouseState);
  LAUNCHER_BIND(GetMouseFocus);
  LAUNCHER_BIND(GetMouseState);
  LAUNCHER_BIND(GetWindowPosition);
  LAUNCHER_BIND(GetWindowSurface);
  LAUNCHER_BIND(GetWindowWMInfo);
  LAUNCHER_BIND(InitSubSystem);
  LAUNCHER_BIND(PollEvent);
  LAUNCHER_BIND(Quit);
  LAUNCHER_BIND(SetHint);
  LAUNCHER_BIND(SetHintWithPriority);
  LAUNCHER_BIND(ShowWindow);
  LAUNCHER_BIND(UpdateWindowSurface);
#undef LAUNCHER_BIND
  if (!bound) return std::unexpected(bound.error());
  return sdl;
}

const base::Result<SdlLibrary>& Loaded() {
  static const base::Result<SdlLibrary> sdl = BindAll();
  return sdl;
}

}  // namespace

base::Result<void> LoadSdl() {
  if (const auto& sdl = Loaded(); !sdl) return std::unexpected(sdl.error());
  return {};
}

const SdlLibrary& Sdl() {
  const auto& sdl = Loaded();
  if (!sdl) std::abort();  // a caller broke the contract: no window without the library
  return *sdl;
}

}  // namespace launcherui
