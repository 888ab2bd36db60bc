/*
 * Runs a throwaway X server as a child process and drives it through command-line tools and a few
 * direct Xlib calls. Start must succeed before anything else, because it learns the display number
 * that each later command and connection uses. Most actions go through Run, which turns a shell
 * command into an exit status and optional text, and Screenshot and FindWindow parse what those
 * tools produce. The two process ids held by the object decide what gets stopped: the compositor
 * first, then the server.
 */
#include "tests/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Parses a binary PPM (P6, maxval 255).
std::optional<Shot> ReadPPM(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Shot shot;
  in >> magic >> shot.width >> shot.height >> maxval;
  if (!in || magic != "P6" || maxval != 255) return std::nullopt;
  // Extraction with >> stops right after "255" and leaves one whitespace byte. Without dropping
  // it, all the pixel data would be shifted by one byte.
  in.get();
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  // A file shorter than width * height * 3 bytes sets the fail state, so a truncated picture gives
  // no shot rather than a partly filled one.
  if (!in) return std::nullopt;
  return shot;
}

}  // namespace

// The caller keeps x below width and y below height, as the index is not checked. With a width of
// 1280, At(2, 1) reads from (1280 + 2) * 3 = 3846.
Shot::Pixel Shot::At(int x, int y) const {
  const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  std::size_t i = (row + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::unique_ptr<Xvfb> Xvfb::Start(std::string* why, int width, int height) {
  int fds[2];
  // Only the read end is closed on exec: the server must inherit the write end, whose number is
  // passed on its command line.
  if (::pipe(fds) != 0 || ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  // The server writes the display number it picked to this descriptor once it accepts clients.
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // With -displayfd the server picks a free number itself. -noreset keeps it from resetting when
  // its last client leaves, which would otherwise lose the root colour between two short-lived
  // commands.
  const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(),  "-screen", "0",
                        screen.c_str(), "-noreset",   "-nolisten", "tcp",     nullptr};
  pid_t pid = -1;
  // Its output is noise about display numbers already taken while it looks for a free one.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  int rc = ::posix_spawnp(&pid, "Xvfb", &quiet, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&quiet);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    *why = "cannot start Xvfb (is it installed?)";
    return nullptr;
  }
  // The pid is stored at once, so that the early return below still stops and reaps the server
  // through the destructor.
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->pid_ = pid;
  // The parent has closed its own write end by now, so a server that dies early ends this loop
  // with end of file instead of blocking it, and the number stays empty.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    *why = "Xvfb did not report a display";
    return nullptr;
  }
  x->display_ = ":" + number;
  return x;
}

bool Xvfb::StartCompositor(std::string* why) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited DISPLAY is dropped, so that the entry added below is the only one the child
    // can find.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display_);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, which must not change or grow until the spawn is
  // done.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {"xcompmgr", nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, "xcompmgr", &quiet, nullptr, const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) {
    *why = "cannot start xcompmgr (is it installed?)";
    return false;
  }
  // Recorded before the waiting starts, so a compositor that never takes the selection is still
  // stopped by StopCompositor.
  compositor_ = pid;
  ::Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) {
    *why = "cannot open " + display_;
    return false;
  }
  const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", 0);
  bool owned = false;
  // Up to 200 tries 25 ms apart, so it gives up after about 5 seconds.
  for (int i = 0; i < 200 && !owned; ++i) {
    owned = XGetSelectionOwner(d, selection) != 0;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  XCloseDisplay(d);
  if (!owned) *why = "xcompmgr did not take the compositing selection";
  return owned;
}

void Xvfb::StopCompositor() {
  // This makes repeated calls harmless and keeps -1 away from kill, where it would signal every
  // process the user may signal.
  if (compositor_ <= 0) return;
  ::kill(compositor_, SIGTERM);
  ::waitpid(compositor_, nullptr, 0);
  compositor_ = -1;
}

Xvfb::~Xvfb() {
  StopCompositor();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

int Xvfb::Run(const std::string& command, std::string* out) const {
  std::string line = "DISPLAY=" + display_ + " " + command;
  if (out == nullptr) line += " >/dev/null 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return -1;
  // The output is drained before pclose waits; a command that filled the pipe would otherwise
  // never finish.
  std::string text = ReadAll(::fileno(p));
  int status = ::pclose(p);
  if (out != nullptr) *out = text;
  // A command ended by a signal gives -1, the same as a failed popen; a program the shell cannot
  // find gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Xvfb::SetRoot(int r, int g, int b) {
  char colour[16];
  // Orange (255, 128, 0) becomes '#ff8000'. The quotes matter, since a bare # would start a shell
  // comment.
  std::snprintf(colour, sizeof colour, "'#%02x%02x%02x'", r, g, b);
  // xcompmgr does not reliably notice a new root picture while it runs (now and then it keeps
  // showing the old one): it is stopped and started again, and reads the root as it starts.
  const bool compositing = compositor_ > 0;
  if (compositing) StopCompositor();
  // xsetroot paints the root window itself; hsetroot also sets the property a compositor reads.
  bool ok = Run(std::string("hsetroot -solid ") + colour) == 0 &&
            Run(std::string("xsetroot -solid ") + colour) == 0;
  if (compositing) {
    std::string why;
    // StartCompositor stands first in the condition so that it runs even when painting failed.
    ok = StartCompositor(&why) && ok;
  }
  return ok;
}

std::optional<Shot> Xvfb::Screenshot(const std::string& png) const {
  if (Run("import -window root '" + png + "'") != 0) return std::nullopt;
  std::string ppm = png + ".ppm";
  if (Run("convert '" + png + "' -depth 8 'ppm:" + ppm + "'") != 0) return std::nullopt;
  std::optional<Shot> shot = ReadPPM(ppm);
  std::filesystem::remove(ppm);
  return shot;
}

std::optional<Geometry> Xvfb::FindWindow(const std::string& title,
                                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The search runs at least once, even with a timeout of zero.
  do {
    std::string out;
    if (Run("xdotool search --onlyvisible --name '^" + title +
                "$' getwindowgeometry --shell 2>/dev/null",
            &out) == 0) {
      Geometry g;
      std::istringstream lines(out);
      std::string line;
      bool any = false;
      while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        // For "WIDTH=640" eq is 5, so the key is "WIDTH" and the number is read from index 6.
        int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value, any = true;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
        if (key == "SCREEN") break;  // first window only
      }
      if (any) return g;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool Xvfb::MoveTo(int x, int y) const {
  return Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)) == 0;
}

// Nothing is clicked when the move fails, as the pointer would still be somewhere else.
bool Xvfb::Click(int x, int y) const { return MoveTo(x, y) && Run("xdotool click 1") == 0; }

bool Xvfb::Key(const std::string& name) const { return Run("xdotool key " + name) == 0; }

bool Xvfb::AskToClose(const std::string& title) const {
  std::string id;
  // The pipeline's status is that of head, which succeeds even when no window matches, so the
  // empty output is what reveals a missing window.
  if (Run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1", &id) !=
          0 ||
      id.empty()) {
    return false;
  }
  ::Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(id);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", 0);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", 0));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window. Success means
  // the request was made, not that the window has closed.
  const bool sent = XSendEvent(d, e.xclient.window, 0, NoEventMask, &e) != 0;
  XCloseDisplay(d);  // flushes the request
  return sent;
}

std::string ArtefactsDir() {
  // Test programs live one folder below the build folder's root.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // For example, /build/tests/demo gives /build/artefacts, whatever the current directory is.
  std::filesystem::path dir = self.parent_path().parent_path() / "artefacts";
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace testsupport
