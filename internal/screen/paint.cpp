/*
 * Turns a status, an input event and a language into one frame on the canvas. The free functions
 * draw nothing: they work out texts, the bar's width and the play button's index, and
 * artSet::paint draws the results from the background up, so later layers cover earlier ones. Text
 * limits count code points, not bytes or pixels.
 */
#include "internal/screen/paint.h"

#include <algorithm>
#include <cstdio>

#include "internal/screen/close_button.h"
#include "internal/screen/utf8.h"

namespace screen {
namespace {

// Baselines of the text panel.
constexpr Point kStatusAt{485, 246};
constexpr int kMessageX = 485;
constexpr int kFirstMessageY = 268;
constexpr int kLastMessageY = 324;  // a line starts only while y is at most this: three lines
constexpr int kMessageStep = 20;
constexpr int kMessageWidth = 48;  // code points per line
constexpr Point kFiguresAt{485, 385};
constexpr Point kFileAt{485, 403};
constexpr size_t kFileLineMax = 49;  // code points

constexpr double kMiB = 1048576.0;

struct PhaseTexts {
  std::string_view phase, es, en, br;
};
// The phase must match Progress::Phase exactly; a phase without a row here gets no status line.
constexpr std::array<PhaseTexts, 4> kPhases{{
    {"checking", "Verificando archivos…", "Checking files…", "Verificando arquivos…"},
    {"downloading", "Descargando…", "Downloading…", "Baixando…"},
    {"installing", "Instalando…", "Installing…", "Instalando…"},
    {"ready", "Listo para jugar", "Ready to play", "Pronto para jogar"},
}};

}  // namespace

// Any language other than "en" and "br" falls back to Spanish. The views point at string literals,
// so they stay valid after the call.
std::string_view StatusText(std::string_view phase, std::string_view lang) {
  for (const PhaseTexts& t : kPhases) {
    if (t.phase != phase) continue;
    if (lang == "en") return t.en;
    if (lang == "br") return t.br;
    return t.es;
  }
  return {};
}

std::string_view RetryHint(std::string_view lang) {
  if (lang == "en") return "Click to retry";
  if (lang == "br") return "Clique para tentar novamente";
  return "Pulsa el botón para reintentar";
}

double Fraction(const update::Progress& p) {
  // Dividing 0 by 0 would give NaN, which clamp does not remove and FillWidth would then convert
  // to int.
  if (p.Total <= 0) return 0;
  return std::clamp(static_cast<double>(p.Done) / static_cast<double>(p.Total), 0.0, 1.0);
}

int FillWidth(const update::Progress& p) {
  // Truncated, so a quarter gives 93 pixels (93.75), and less than one pixel's worth gives 0, for
  // which paint draws no fill.
  return static_cast<int>(kProgressTrack.Width() * Fraction(p));
}

std::string FiguresText(const update::Progress& p) {
  // printf rounds the exact binary value to nearest, exact halves to even.
  char buf[128];
  // With Done at 30 MiB and Total at 20 MiB this reads "100.0%   30.0 / 20.0 MiB".
  std::snprintf(buf, sizeof buf, "%.1f%%   %.1f / %.1f MiB", 100 * Fraction(p),
                static_cast<double>(p.Done) / kMiB, static_cast<double>(p.Total) / kMiB);
  return buf;
}

std::string FileLine(std::string_view file) {
  const std::u32string cps = DecodeUTF8(file);
  if (cps.size() <= kFileLineMax) return std::string(file);
  // The ellipsis takes one of the 49 places: a path of 60 code points loses its first 12. Cutting
  // the decoded text never splits a multi-byte character.
  return EncodeUTF8(U"…" + cps.substr(cps.size() - (kFileLineMax - 1)));
}

int PlayButtonIndex(const status& st, const launcherui::Event& ev) {
  // Busy is tested first, so hovering or pressing changes nothing while it is set.
  if (st.busy) return kButtonUpdating;
  if (overPlay(ev.X, ev.Y)) return ev.Down ? kButtonPressed : kButtonHover;
  return kButtonNormal;
}

std::vector<std::string> wrap(std::string_view s, int width) {
  std::vector<std::string> lines;
  if (width <= 0) width = 1;  // a zero width would never consume a long word
  const size_t w = static_cast<size_t>(width);
  std::u32string line;
  auto flush = [&] {
    if (!line.empty()) lines.push_back(EncodeUTF8(line));
    line.clear();
  };
  const std::u32string text = DecodeUTF8(s);
  size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    std::u32string word = text.substr(i, end - i);
    i = end;
    // The pending line goes out first to keep the order. The last piece stays in word, never
    // empty, and later words can join it: at width 5, "ab cdefghi jk" gives "ab", "cdefg", "hi
    // jk".
    while (word.size() > w) {
      flush();
      lines.push_back(EncodeUTF8(word.substr(0, w)));
      word.erase(0, w);
    }
    // The 1 is the joining blank; a line of exactly w code points still fits.
    if (!line.empty() && line.size() + 1 + word.size() > w) flush();
    if (!line.empty()) line.push_back(U' ');
    line += word;
  }
  flush();
  return lines;
}

void artSet::text(int x, int y, std::string_view s, Color c) { face.Draw(canvas, x, y, s, c); }

void artSet::paint(const launcherui::Event& ev, std::string_view lang, status st) {
  // Copying, not blending, replaces what the previous frame left under the wall.
  Composite(canvas, 0, 0, wall, Op::kCopy);
  drawLanguageButtons(ev, lang);
  drawCloseButton(canvas, ev);

  const std::string_view line = StatusText(st.progress.Phase, lang);
  if (!line.empty()) text(kStatusAt.X, kStatusAt.Y, line, kStatusColor);

  // An error replaces the server's messages until the next pass.
  std::vector<std::string> entries;
  if (st.err) {
    entries = {st.err->Text(), std::string(RetryHint(lang))};
  } else {
    entries = st.messages;
  }
  int y = kFirstMessageY;
  for (const std::string& entry : entries) {
    for (const std::string& l : wrap(entry, kMessageWidth)) {
      // This leaves only the inner loop, but y stays past the limit, so later entries draw nothing
      // either.
      if (y > kLastMessageY) break;
      text(kMessageX, y, l, kMessageColor);
      y += kMessageStep;
    }
  }

  // The edge colour fills the whole track, then the inset fill leaves a one-pixel rim of it. The
  // progress fill comes last and spans the full height, rim included.
  Fill(canvas, kProgressTrack, kTrackEdgeColor);
  Fill(canvas, kProgressTrack.Inset(1), kTrackColor);
  const int width = FillWidth(st.progress);
  if (width > 0) {
    Fill(canvas,
         {kProgressTrack.X0, kProgressTrack.Y0, kProgressTrack.X0 + width, kProgressTrack.Y1},
         kFillColor);
  }
  text(kFiguresAt.X, kFiguresAt.Y, FiguresText(st.progress), kStatusColor);
  if (!st.progress.File.empty()) {
    text(kFileAt.X, kFileAt.Y, FileLine(st.progress.File), kMessageColor);
  }

  Composite(canvas, playButtonRect.X0, playButtonRect.Y0,
            buttons[static_cast<size_t>(PlayButtonIndex(st, ev))], Op::kCopy);
}

}  // namespace screen
