#pragma once

#include <SDL2/SDL.h>

#include "internal/base/error.h"

struct SDL_SysWMinfo;

namespace launcherui {

// The windowing library's calls the bridge makes, taken from the shared library when the first
// window opens rather than linked: a run that never opens a window (headless, -check, -version)
// then starts without the library and the forty-odd libraries it needs (sound, Wayland, D-Bus,
// ...), which cost about 12 ms and 4.5 MiB at every start. Types and macros still come from the
// library's headers; each pointer's type is its function's declared one.
struct SdlLibrary {
  decltype(&::SDL_ConvertPixels) ConvertPixels;
  decltype(&::SDL_CreateWindow) CreateWindow;
  decltype(&::SDL_DestroyWindow) DestroyWindow;
  decltype(&::SDL_FillRect) FillRect;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_GetGlobalMouseState) GetGlobalMouseState;
  decltype(&::SDL_GetMouseFocus) GetMouseFocus;
  decltype(&::SDL_GetMouseState) GetMouseState;
  decltype(&::SDL_GetWindowPosition) GetWindowPosition;
  decltype(&::SDL_GetWindowSurface) GetWindowSurface;
  // Spelled out: its header brings X11's macros (Status, None, Bool) to every includer.
  SDL_bool (*GetWindowWMInfo)(SDL_Window* window, SDL_SysWMinfo* info);
  decltype(&::SDL_InitSubSystem) InitSubSystem;
  decltype(&::SDL_PollEvent) PollEvent;
  decltype(&::SDL_Quit) Quit;
  decltype(&::SDL_SetHint) SetHint;
  decltype(&::SDL_SetHintWithPriority) SetHintWithPriority;
  decltype(&::SDL_ShowWindow) ShowWindow;
  decltype(&::SDL_UpdateWindowSurface) UpdateWindowSurface;
};

// Opens the library and binds every call above, once for the process: later calls, from any
// thread, answer the first outcome. Fails with the library or call that is missing
// ("libSDL2-2.0.so.0: ..."). The library is never closed.
base::Status LoadSdl();

// The calls LoadSdl bound. Only after it succeeded; every SDL_Window comes after that.
const SdlLibrary& Sdl();

}  // namespace launcherui
