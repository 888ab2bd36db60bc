#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A screenshot as 8-bit RGB rows.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
  };
  Pixel At(int x, int y) const;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// A private X server for one test: a display number of its own (so parallel tests never meet),
// a solid root colour and no window manager. Commands run through it see its DISPLAY. The
// server stops when the object goes away.
class Xvfb {
 public:
  // Nullopt, with the reason in `*why`, when the server cannot be started.
  static std::unique_ptr<Xvfb> Start(std::string* why, int width = 1280, int height = 1024);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts a compositing manager (xcompmgr, no shadows) on this server and waits until it owns
  // the compositing selection; it stops before the server does. False, with the reason in
  // `*why`, when it cannot be started.
  bool StartCompositor(std::string* why);

  const std::string& Display() const { return display_; }
  int Pid() const { return pid_; }
  // The compositing manager's process, or -1 when none runs.
  int CompositorPid() const { return compositor_; }
  // Runs `command` through the shell with DISPLAY set; answers its exit status and, when asked,
  // its standard output.
  int Run(const std::string& command, std::string* out = nullptr) const;
  // Paints the root window (with and without a compositor's view of it) in one colour.
  bool SetRoot(int r, int g, int b);
  // Saves the whole screen to `png` and answers its pixels.
  std::optional<Shot> Screenshot(const std::string& png) const;
  // The first mapped window titled exactly `title`, waiting up to `timeout` for it.
  std::optional<Geometry> FindWindow(const std::string& title,
                                     std::chrono::milliseconds timeout) const;
  bool MoveTo(int x, int y) const;
  bool Click(int x, int y) const;  // move there, press and release the left button
  bool Key(const std::string& name) const;
  // Asks the first window titled exactly `title` to close, as a window manager does when the
  // user clicks its close box (a WM_DELETE_WINDOW message).
  bool AskToClose(const std::string& title) const;

 private:
  Xvfb() = default;
  void StopCompositor();
  int pid_ = -1;
  int compositor_ = -1;
  std::string display_;
};

// <build folder>/artefacts, made on first use: screenshots that tests keep for people to see.
std::string ArtefactsDir();

}  // namespace testsupport
