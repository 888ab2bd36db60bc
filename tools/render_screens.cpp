// Writes PNG pictures of the launcher screen in its main states and every language, painted
// exactly as the window would show them, so that a person can look at the screens without a
// display. Usage: render-screens OUTPUT_FOLDER
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/launcherui/event.h"
#include "internal/screen/art.h"
#include "internal/screen/paint.h"

namespace {

using launcherui::Event;
using screen::status;

// One picture to make: name becomes part of the file name, while ev and st are handed to paint
// unchanged.
struct Scene {
  const char* name;
  Event ev;
  screen::status st;
};

screen::status Busy(std::string phase, std::string file, int64_t done, int64_t total) {
  screen::status st;
  st.busy = true;
  st.progress = {std::move(phase), std::move(file), done, total};
  return st;
}

std::vector<Scene> Scenes() {
  constexpr int64_t kMiB = 1 << 20;
  const std::vector<std::string> news = {
      "Season of Embers begins on Friday: the northern passes open to all realms.",
      "Server maintenance on Tuesday from 06:00 to 08:00 UTC.", "Double experience this weekend."};
  std::vector<Scene> out;
  out.push_back({"first", {}, Busy("checking", "", 0, 0)});
  // 5 of 20 MiB puts the progress at a quarter, with a long path as the current file and all three
  // news items.
  screen::status downloading =
      Busy("downloading", "data/realms/northern-passes/terrain/heightmaps/tile-0042-0017.bin",
           5 * kMiB, 20 * kMiB);
  downloading.messages = news;
  out.push_back({"downloading", {100, 600, false, false, false}, downloading});
  screen::status installing = Busy("installing", "bin/quarrowen-client", 19 * kMiB, 20 * kMiB);
  installing.messages = {news[0]};
  out.push_back({"installing", {}, installing});
  // This state is copied into five scenes, so changing it affects all of them; they differ only in
  // name and event.
  screen::status ready;
  ready.busy = false;
  ready.ready = true;
  ready.progress = {"ready", "", 20 * kMiB, 20 * kMiB};
  ready.messages = news;
  out.push_back({"ready", {700, 100, false, false, false}, ready});
  out.push_back({"ready-hover", {490, 540, false, false, false}, ready});
  // Same position as the hover scene above; only the fourth event value differs.
  out.push_back({"ready-pressed", {490, 540, false, true, false}, ready});
  screen::status failed;
  failed.busy = false;
  // The progress stays at 3 of 20 MiB beside the error, with busy off and ready left at its
  // default.
  failed.progress = {"downloading", "data/sound/ambience.bank", 3 * kMiB, 20 * kMiB};
  failed.messages = news;
  failed.err = base::Error("data/sound/ambience.bank: connection reset by peer after 3 attempts");
  out.push_back({"failed", {}, failed});
  // The pointer on a flag and on the close button, to show their hover looks.
  out.push_back({"flag-hover", {540, 215, false, false, false}, ready});
  out.push_back({"close-pressed", {858, 214, false, true, false}, ready});
  return out;
}

// Works on a copy of the pixels, so the canvas keeps its colours multiplied by alpha.
bool WritePNG(const std::string& path, const screen::Image& img) {
  // PNG stores straight alpha.
  std::vector<uint8_t> straight(img.Bytes().begin(), img.Bytes().end());
  for (size_t i = 0; i < straight.size(); i += 4) {
    const unsigned a = straight[i + 3];
    // Alpha 0 would divide by zero, and at 255 both forms are equal.
    if (a == 0 || a == 255) continue;
    // Adding a / 2 rounds to nearest: a channel of 64 at alpha 128 becomes (16320 + 64) / 128 =
    // 128. Alpha itself is left alone.
    for (size_t k = 0; k < 3; ++k)
      straight[i + k] = static_cast<uint8_t>((straight[i + k] * 255 + a / 2) / a);
  }
  png_image png;
  // libpng's simplified API expects a zeroed structure with the version set before the call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(img.Width());
  png.height = static_cast<png_uint_32>(img.Height());
  png.format = PNG_FORMAT_RGBA;
  const bool ok =
      png_image_write_to_file(&png, path.c_str(), 0, straight.data(), img.Stride(), nullptr) != 0;
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), png.message);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // This overload reports through ec instead of throwing. If the folder cannot be made, the first
  // WritePNG fails and ends the run with status 1.
  std::filesystem::create_directories(dir, ec);
  const std::vector<Scene> scenes = Scenes();
  // The art is loaded once per language and reused for its nine scenes, giving 27 files such as
  // screen-es-first.png.
  for (const char* lang : {"es", "en", "br"}) {
    auto art = screen::loadArt(lang);
    if (!art) {
      std::fprintf(stderr, "%s\n", art.error().Text().c_str());
      return 1;
    }
    for (const Scene& s : scenes) {
      (*art)->paint(s.ev, lang, s.st);
      const std::string path = (dir / (std::string("screen-") + lang + "-" + s.name + ".png"));
      // The canvas is shared by the scenes of a language, so each picture is written before the
      // next paint. The first failed write stops the run and leaves the earlier files in place.
      if (!WritePNG(path, (*art)->canvas)) return 1;
    }
  }
  return 0;
}
