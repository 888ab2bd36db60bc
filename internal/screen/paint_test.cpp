#include "internal/screen/paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "internal/screen/art_testing.h"
#include "internal/screen/close_button.h"

namespace screen {
namespace {

using launcherui::Event;
using testing::AllColor;
using testing::SamePixels;
using testing::SharedArt;

constexpr int64_t kMiB = 1 << 20;

// A band of the text panel around one baseline, wide enough for any glyph of that line.
Rect LineBand(int baseline) { return {485, baseline - 13, 880, baseline + 4}; }

bool Untouched(const artSet& art, Rect r) {
  return SamePixels(art.canvas, r, art.wall, r.X0, r.Y0);
}

// The part r of the track shows the empty track: its edge colour on the track's outer pixel ring,
// the track colour inside.
::testing::AssertionResult EmptyTrack(const Image& canvas, Rect r) {
  const Rect inner = kProgressTrack.Inset(1);
  for (int y = r.Y0; y < r.Y1; ++y) {
    for (int x = r.X0; x < r.X1; ++x) {
      const Color want = inner.Contains(x, y) ? kTrackColor : kTrackEdgeColor;
      if (!(canvas.At(x, y) == want)) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is not the empty track";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Relative luminance of an opaque sRGB colour, and the contrast ratio of two such luminances.
double Luminance(Color c) {
  auto linear = [](uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.R) + 0.7152 * linear(c.G) + 0.0722 * linear(c.B);
}
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

status Ready() {
  status st;
  st.busy = false;
  st.ready = true;
  st.progress = {"ready", "", 20 * kMiB, 20 * kMiB};
  return st;
}

TEST(Wrap, BreaksAtWhiteSpaceAndCutsLongWords) {
  const std::string w100(100, 'w');
  const std::string w48(48, 'x');
  struct Case {
    std::string in;
    int width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", 48, {}},
      {" \t\n  ", 48, {}},
      {"one  two\nthree", 48, {"one two three"}},
      {"  lead and trail  ", 48, {"lead and trail"}},
      {"no\u00A0break\u2003here", 48, {"no break here"}},
      {w100, 48, {w100.substr(0, 48), w100.substr(48, 48), "wwww"}},
      {w100 + " tail", 48, {w100.substr(0, 48), w100.substr(48, 48), "wwww tail"}},
      {"head " + w100, 48, {"head", w100.substr(0, 48), w100.substr(48, 48), "wwww"}},
      {w48, 48, {w48}},
      {w48 + " y", 48, {w48, "y"}},
      {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      {"aaa bbb ccc", 6, {"aaa", "bbb", "ccc"}},
      // Width counts code points, not bytes.
      {"ñññ ééé", 7, {"ñññ ééé"}},
      {"ñññññ", 2, {"ññ", "ññ", "ñ"}},
      // A width below one would never use up a word; it is taken as one.
      {"ab c", 0, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap(c.in, c.width), c.want) << c.in << " @" << c.width;
  }
}

TEST(Paint, FileLineElidesPastFortyNineCodePoints) {
  const std::string p49(49, 'p');
  const std::string p50 = "q" + p49;
  const std::string n50 = "ñ" + std::string(49, 'n');
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"bin/client", "bin/client"},
      {p49, p49},
      {p50, "…" + std::string(48, 'p')},
      {n50, "…" + std::string(48, 'n')},
      {std::string(45, 'a') + "ñééé", std::string(45, 'a') + "ñééé"},  // 49 code points, 53 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(FileLine(c.in), c.want) << c.in;
}

TEST(Paint, FiguresAndFillFollowTheProgress) {
  struct Case {
    int64_t done, total;
    std::string figures;
    int fill;
  };
  const Case cases[] = {
      {0, 0, "0.0%   0.0 / 0.0 MiB", 0},
      {5 * kMiB, 20 * kMiB, "25.0%   5.0 / 20.0 MiB", 93},
      {30 * kMiB, 20 * kMiB, "100.0%   30.0 / 20.0 MiB", 375},
      {5 * kMiB, 0, "0.0%   5.0 / 0.0 MiB", 0},
      {-kMiB, 20 * kMiB, "0.0%   -1.0 / 20.0 MiB", 0},
      {1, 1000, "0.1%   0.0 / 0.0 MiB", 0},
      // Exact halves go to the even digit: 0.25 -> 0.2, 1.25 -> 1.2, 0.75 -> 0.8, 1.75 -> 1.8.
      {kMiB / 4, 5 * kMiB / 4, "20.0%   0.2 / 1.2 MiB", 75},
      {3 * kMiB / 4, 7 * kMiB / 4, "42.9%   0.8 / 1.8 MiB", 160},
      {399, 400, "99.8%   0.0 / 0.0 MiB", 374},
      {20 * kMiB, 20 * kMiB, "100.0%   20.0 / 20.0 MiB", 375},
  };
  for (const Case& c : cases) {
    const update::Progress p{"downloading", "", c.done, c.total};
    EXPECT_EQ(FiguresText(p), c.figures) << c.done << "/" << c.total;
    EXPECT_EQ(FillWidth(p), c.fill) << c.done << "/" << c.total;
  }
}

TEST(Paint, StatusTextsByPhaseAndLanguage) {
  struct Case {
    std::string phase, lang, want;
  };
  const Case cases[] = {
      {"checking", "es", "Verificando archivos\u2026"},
      {"checking", "en", "Checking files\u2026"},
      {"checking", "br", "Verificando arquivos\u2026"},
      {"downloading", "es", "Descargando\u2026"},
      {"downloading", "en", "Downloading\u2026"},
      {"downloading", "br", "Baixando\u2026"},
      {"installing", "es", "Instalando\u2026"},
      {"installing", "en", "Installing\u2026"},
      {"installing", "br", "Instalando\u2026"},
      {"ready", "es", "Listo para jugar"},
      {"ready", "en", "Ready to play"},
      {"ready", "br", "Pronto para jogar"},
      {"Ready", "en", ""},
      {"", "es", ""},
      {"verifying", "br", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.phase, c.lang), c.want) << c.phase;
  EXPECT_EQ(RetryHint("es"), "Pulsa el bot\u00f3n para reintentar");
  EXPECT_EQ(RetryHint("en"), "Click to retry");
  EXPECT_EQ(RetryHint("br"), "Clique para tentar novamente");
}

TEST(Paint, PlayButtonShowsTheImageForTheState) {
  status busy;  // a new record is busy
  status failed;
  failed.busy = false;
  failed.err = base::Error("boom");
  const Event away{100, 100, false, false, false};
  const Event over{482, 531, false, false, false};
  const Event rim{482, 448, false, false, false};     // last row of the disc
  const Event outside{482, 447, false, true, false};  // just off it, button held
  const Event held{482, 531, true, true, false};
  struct Case {
    const char* name;
    status st;
    Event ev;
    int want;
  };
  const Case cases[] = {
      {"busy, away", busy, away, kButtonUpdating},
      {"busy, held over", busy, held, kButtonUpdating},
      {"ready, away", Ready(), away, kButtonNormal},
      {"ready, over", Ready(), over, kButtonHover},
      {"ready, rim", Ready(), rim, kButtonHover},
      {"ready, held just outside", Ready(), outside, kButtonNormal},
      {"ready, held over", Ready(), held, kButtonPressed},
      {"failed, away", failed, away, kButtonNormal},
      {"failed, over", failed, over, kButtonHover},
      {"failed, held over", failed, held, kButtonPressed},
  };
  artSet& art = SharedArt("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlayButtonIndex(c.st, c.ev), c.want);
    art.paint(c.ev, "en", c.st);
    EXPECT_TRUE(
        SamePixels(art.canvas, playButtonRect, art.buttons[static_cast<std::size_t>(c.want)]));
  }
}

TEST(Paint, ProgressBarTrackAndFill) {
  artSet& art = SharedArt("es");
  status st;
  st.progress = {"downloading", "data/a.bin", 5 * kMiB, 20 * kMiB};
  art.paint({}, "es", st);
  EXPECT_TRUE(AllColor(art.canvas, {485, 355, 485 + 93, 372}, kFillColor));
  EXPECT_TRUE(EmptyTrack(art.canvas, {485 + 93, 355, 860, 372}));
  // Nothing outside the track changes colour for it.
  EXPECT_TRUE(Untouched(art, {485, 340, 860, 355}));
  EXPECT_TRUE(Untouched(art, {470, 355, 485, 372}));
  EXPECT_TRUE(Untouched(art, {860, 355, 875, 372}));

  st.progress = {"downloading", "", 0, 0};
  art.paint({}, "es", st);
  EXPECT_TRUE(EmptyTrack(art.canvas, kProgressTrack));
  st.progress = {"installing", "", 40 * kMiB, 20 * kMiB};
  art.paint({}, "es", st);
  EXPECT_TRUE(AllColor(art.canvas, kProgressTrack, kFillColor));
}

// At 0 % the bar is only its track; its edge must stand out from the panel around it, not just
// be a shade darker.
TEST(Paint, EmptyTrackStandsOutFromThePanel) {
  const artSet& art = SharedArt("en");
  const Rect around = kProgressTrack.Inset(-2);
  double panel = 0;
  int n = 0;
  for (int x = around.X0; x < around.X1; ++x) {
    for (int y : {around.Y0, around.Y1 - 1}) panel += Luminance(art.wall.At(x, y)), ++n;
  }
  panel /= n;
  EXPECT_GE(Contrast(Luminance(kTrackEdgeColor), panel), 3.0);
}

TEST(Paint, FirstScreenOfARun) {
  artSet& art = SharedArt("es");
  status first;  // busy, checking, nothing else
  for (const Event ev : {Event{}, Event{482, 531, true, true, false}}) {
    art.paint(ev, "es", first);
    EXPECT_TRUE(SamePixels(art.canvas, playButtonRect, art.buttons[kButtonUpdating]));
    EXPECT_FALSE(Untouched(art, LineBand(246)));  // "Verificando archivos…"
    EXPECT_TRUE(Untouched(art, LineBand(268)));   // no messages
    EXPECT_TRUE(EmptyTrack(art.canvas, kProgressTrack));
    EXPECT_FALSE(Untouched(art, LineBand(385)));  // "0.0%   0.0 / 0.0 MiB"
    EXPECT_TRUE(Untouched(art, LineBand(403)));   // no file line
  }
}

TEST(Paint, TextIsDrawnInItsColourAtItsBaseline) {
  artSet& art = SharedArt("en");
  status st = Ready();
  art.paint({}, "en", st);
  // "Ready to play" has full-coverage stems: the exact colour shows, on the line and not above.
  auto hasColour = [&](Rect r, Color c) {
    return !AllColor(art.canvas, r, c) && [&] {
      for (int y = r.Y0; y < r.Y1; ++y)
        for (int x = r.X0; x < r.X1; ++x)
          if (art.canvas.At(x, y) == c) return true;
      return false;
    }();
  };
  EXPECT_TRUE(hasColour({485, 234, 600, 247}, kStatusColor));
  EXPECT_FALSE(hasColour({485, 247, 600, 252}, kStatusColor));  // no descender in "Ready"…
  EXPECT_TRUE(hasColour({485, 373, 700, 386}, kStatusColor));   // figures
  // Text starts at x = 485: the column before it is untouched by the status line.
  EXPECT_TRUE(Untouched(art, {470, 234, 485, 250}));
}

TEST(Paint, MessagesShowAtMostThreeLines) {
  artSet& art = SharedArt("en");
  const std::string longText(120, 'm');  // wraps to 48 + 48 + 24
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    std::optional<base::Error> err;
    std::array<bool, 4> drawn;  // baselines 268, 288, 308, 328
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, {false, false, false, false}},
      {"one", {"Welcome"}, std::nullopt, {true, false, false, false}},
      {"four short", {"a", "b", "c", "d"}, std::nullopt, {true, true, true, false}},
      {"long first", {longText, "after"}, std::nullopt, {true, true, true, false}},
      {"empty entry takes no room", {"", "x"}, std::nullopt, {true, false, false, false}},
      {"error and hint", {"hidden"}, base::Error("connection refused"), {true, true, false, false}},
      {"long error hides the hint", {}, base::Error(longText), {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status st;
    st.busy = false;
    st.messages = c.messages;
    st.err = c.err;
    art.paint({}, "en", st);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(!Untouched(art, LineBand(268 + 20 * k)), c.drawn[static_cast<std::size_t>(k)])
          << "line " << k;
    }
  }
  // With an error the hint follows it, and the server's messages are not shown: the same screen
  // as the error alone.
  status withMessages, without;
  withMessages.busy = without.busy = false;
  withMessages.err = without.err = base::Error("connection refused");
  withMessages.messages = {"hidden message"};
  art.paint({}, "en", withMessages);
  const Image a = art.canvas;
  art.paint({}, "en", without);
  EXPECT_EQ(a, art.canvas);
  // The hint is language-dependent text; a failed screen in another language differs on line 2.
  artSet& es = SharedArt("es");
  es.paint({}, "es", without);
  EXPECT_FALSE(
      SamePixels(es.canvas, LineBand(288), art.canvas, LineBand(288).X0, LineBand(288).Y0));
  EXPECT_TRUE(SamePixels(es.canvas, LineBand(268), art.canvas, LineBand(268).X0, LineBand(268).Y0));
}

TEST(Paint, UnknownPhaseLeavesOnlyTheStatusLineEmpty) {
  artSet& art = SharedArt("br");
  status st = Ready();
  st.progress.Phase = "verifying";
  st.messages = {"ola"};
  art.paint({}, "br", st);
  EXPECT_TRUE(Untouched(art, LineBand(246)));
  EXPECT_FALSE(Untouched(art, LineBand(268)));
  EXPECT_FALSE(Untouched(art, LineBand(385)));
  EXPECT_TRUE(AllColor(art.canvas, kProgressTrack, kFillColor));
}

TEST(Paint, EveryPixelIsOverwrittenAndTheResultDependsOnlyOnTheInputs) {
  artSet& art = SharedArt("en");
  status st;
  st.progress = {"downloading", "data/x.bin", 3 * kMiB, 9 * kMiB};
  st.messages = {"hello"};
  const Event ev{530, 210, false, false, false};
  art.paint(ev, "en", st);
  const Image first = art.canvas;
  Fill(art.canvas, art.canvas.Bounds(), {1, 2, 3, 255});
  art.paint(ev, "en", st);
  EXPECT_EQ(first, art.canvas);
  // Outside the panel, flags, close button and play button the canvas is the wallpaper.
  EXPECT_TRUE(Untouched(art, {0, 0, 398, 715}));
  EXPECT_TRUE(Untouched(art, {0, 620, 960, 715}));
}

}  // namespace
}  // namespace screen
