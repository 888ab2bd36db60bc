/*
 * Keeps the images and the font inside the binary and finds them by path. EMBED puts a pair of
 * symbols around each file's bytes, kFiles ties each pair to a path, and Find returns a view
 * between the two without copying. A new file needs an EMBED_FILE line and a kFiles entry, with
 * the array's size raised to match.
 */
#include "embebidos/embedded.h"

#include <array>

// Each file is pulled into the read-only data of this object by the assembler's .incbin, so the
// build picks up new art without a generated source. EMBEBIDOS_DIR comes from the CMake file,
// which also makes this object depend on the files.
#ifdef __APPLE__
#define EMBED_SECTION ".const_data\n"
// Mach-O puts an underscore before C names, so the label needs one to match its extern "C"
// declaration.
#define EMBED_SYM(name) "_" #name
#define EMBED_END ".text\n"
#else
#define EMBED_SECTION ".section .rodata\n"
#define EMBED_SYM(name) #name
#define EMBED_END ".previous\n"
#endif

// The end label stands before the extra zero byte, so end minus begin is exactly the file's size.
// EMBED_END leaves the data section again, or code the compiler emits next would land there.
#define EMBED(name, file)                  \
  extern "C" const uint8_t name##_begin[]; \
  extern "C" const uint8_t name##_end[];   \
  asm(EMBED_SECTION ".balign 16\n"                               \
      ".globl " EMBED_SYM(name##_begin) "\n"                     \
      EMBED_SYM(name##_begin) ":\n"                              \
      ".incbin \"" file "\"\n"                                   \
      ".globl " EMBED_SYM(name##_end) "\n"                       \
      EMBED_SYM(name##_end) ":\n"                                \
      ".byte 0\n" EMBED_END)

#define EMBED_FILE(name, base) EMBED(name, EMBEBIDOS_DIR "/" base)

EMBED_FILE(embebidos_wallpaper, "wallpaper.png");
EMBED_FILE(embebidos_es, "es.png");
EMBED_FILE(embebidos_en, "en.png");
EMBED_FILE(embebidos_br, "br.png");
EMBED_FILE(embebidos_flag_es, "flag-es.png");
EMBED_FILE(embebidos_flag_en, "flag-en.png");
EMBED_FILE(embebidos_flag_br, "flag-br.png");
EMBED_FILE(embebidos_font, "DejaVuSans.ttf");

namespace embebidos {
namespace {

struct Entry {
  std::string_view path;
  const uint8_t* begin;
  const uint8_t* end;
};

const std::array<Entry, 8> kFiles{{
    {"embebidos/wallpaper.png", embebidos_wallpaper_begin, embebidos_wallpaper_end},
    {"embebidos/es.png", embebidos_es_begin, embebidos_es_end},
    {"embebidos/en.png", embebidos_en_begin, embebidos_en_end},
    {"embebidos/br.png", embebidos_br_begin, embebidos_br_end},
    {"embebidos/flag-es.png", embebidos_flag_es_begin, embebidos_flag_es_end},
    {"embebidos/flag-en.png", embebidos_flag_en_begin, embebidos_flag_en_end},
    {"embebidos/flag-br.png", embebidos_flag_br_begin, embebidos_flag_br_end},
    {"embebidos/DejaVuSans.ttf", embebidos_font_begin, embebidos_font_end},
}};

}  // namespace

// The whole path must match: "embebidos/es.png" is found, "es.png" gives nullopt. The bytes stay
// valid for the whole run.
std::optional<std::span<const uint8_t>> Find(std::string_view path) {
  for (const Entry& e : kFiles) {
    if (e.path == path) return std::span<const uint8_t>(e.begin, e.end);
  }
  return std::nullopt;
}

}  // namespace embebidos
