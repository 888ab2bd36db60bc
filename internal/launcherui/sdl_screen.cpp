#include "internal/launcherui/sdl_screen.h"

#include <optional>
#include <string>

#include "internal/base/log.h"
#include "internal/launcherui/alpha_mask.h"
#include "internal/launcherui/native.h"
#include "internal/launcherui/sdl_library.h"
#include "internal/launcherui/window.h"

// The windowing library starts its input-method support over D-Bus on X11, and libdbus keeps
// global state that only its own dbus_shutdown frees, which the library (rightly) never calls.
// Leak checking, where it is built in, ignores that; without it this is never called.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// Standard error belongs to the program's own log line, even in a checked build.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace launcherui {
namespace {

base::Error SdlError(const char* what) {
  return base::Error(std::string(what) + ": " + Sdl().GetError());
}

}  // namespace

base::Result<std::unique_ptr<SdlScreen>> SdlScreen::Open() {
  // The libraries are loaded only now, so runs without a window never map them.
  if (auto loaded = LoadSdl(); !loaded) {
    return base::FailWrap("cannot open the window", loaded.error());
  }
  if (auto loaded = LoadWindowSystem(); !loaded) {
    return base::FailWrap("cannot open the window", loaded.error());
  }
  const SdlLibrary& sdl = Sdl();
  PreferNativeVideo();
  // Software surface: no GPU is needed, and a GL-backed surface would re-create the X window.
  sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A close request is reported to the program, never obeyed by the library.
  sdl.SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Signals keep their usual meaning instead of turning into quit events.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Players keep their screen saver while the launcher is open.
  sdl.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // With a compositing manager, a window with alpha; the library's framebuffer then takes the
  // visual's ARGB layout.
  const std::optional<unsigned long> visual = AlphaVisual();
  sdl.SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID,
              visual ? std::to_string(*visual).c_str() : nullptr);
  if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0)
    return std::unexpected(SdlError("cannot open the window"));

  std::unique_ptr<SdlScreen> screen(new SdlScreen());
  screen->window_ = sdl.CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                                     kHeight, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (screen->window_ == nullptr) return std::unexpected(SdlError("cannot open the window"));
  SDL_Surface* surface = sdl.GetWindowSurface(screen->window_);
  if (surface == nullptr) return std::unexpected(SdlError("cannot open the window"));
  screen->alpha_ = visual && SDL_ISPIXELFORMAT_ALPHA(surface->format->format);
  sdl.FillRect(surface, nullptr, 0);  // black, or transparent where the window has alpha

  // Nothing of the launcher shows before its first frame: start with an empty shape. The
  // surface exists by now, so the shape is not lost to a re-created native window.
  screen->bounding_.assign(static_cast<std::size_t>(MaskStride(kWidth)) * kHeight, 0);
  screen->input_ = screen->bounding_;
  if (auto shaped =
          ShapeWindow(screen->window_, screen->bounding_, screen->input_, kWidth, kHeight);
      !shaped) {
    base::LogLine("window transparency unavailable: " + shaped.error().Text());
    screen->shapeFailed_ = true;
  }
  sdl.ShowWindow(screen->window_);
  return screen;
}

SdlScreen::~SdlScreen() {
  const SdlLibrary& sdl = Sdl();
  if (window_ != nullptr) sdl.DestroyWindow(window_);
  sdl.Quit();
}

InputSample SdlScreen::Sample() {
  const SdlLibrary& sdl = Sdl();
  InputSample in;
  SDL_Event e;
  while (sdl.PollEvent(&e)) {
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) in.justPressed = true;
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE && e.key.repeat == 0) in.escapePressed = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) pending_ = true;
        break;
      case SDL_QUIT:
        closeRequested_ = true;
        break;
    }
  }
  in.closePending = closeRequested_;
  // Over the window the library tracks the pointer from its own events; elsewhere only the
  // window system can tell, at the cost of a round trip.
  int x = 0, y = 0;
  if (sdl.GetMouseFocus() == window_ || !PointerPosition(window_, &x, &y)) {
    sdl.GetMouseState(&x, &y);
  }
  in.x = x;
  in.y = y;
  in.held = (sdl.GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
  return in;
}

void SdlScreen::Upload(const std::vector<std::uint8_t>& rgba, int width, int height) {
  const SdlLibrary& sdl = Sdl();
  SDL_Surface* surface = sdl.GetWindowSurface(window_);
  if (surface == nullptr || width != kWidth || height != kHeight) return;
  const std::uint8_t* pixels = rgba.data();
  if (!alpha_) {
    straight_.resize(rgba.size());
    Unpremultiply(rgba.data(), rgba.size() / 4, straight_.data());
    pixels = straight_.data();
  }
  sdl.ConvertPixels(width, height, SDL_PIXELFORMAT_RGBA32, pixels, width * 4,
                    surface->format->format, surface->pixels, surface->pitch);
  pending_ = true;
  if (shapeFailed_) return;
  // Clicks land on the art where it is at least half there, in both ways of showing it. A window
  // with alpha draws every pixel that is not fully transparent; one without draws what it takes.
  std::vector<std::uint8_t> input = AlphaMask(rgba.data(), width, height, kShapeAlpha);
  std::vector<std::uint8_t> bounding = alpha_ ? AlphaMask(rgba.data(), width, height, 1) : input;
  if (bounding == bounding_ && input == input_) return;
  if (auto shaped = ShapeWindow(window_, bounding, input, width, height); !shaped) {
    base::LogLine("window transparency unavailable: " + shaped.error().Text());
    shapeFailed_ = true;
    return;
  }
  bounding_ = std::move(bounding);
  input_ = std::move(input);
}

void SdlScreen::Present() {
  if (!pending_) return;
  Sdl().UpdateWindowSurface(window_);
  pending_ = false;
}

}  // namespace launcherui
