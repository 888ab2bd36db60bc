/*
 * Checks how the language flags are painted and how a click on one replaces the art set. The
 * painting tests draw on shared art sets and compare frame, ring and flag separately, using the
 * two helpers for the first two. The selection tests load sets of their own, because
 * selectLanguage takes ownership and closes the old face on a switch. They use the process-wide
 * count of open faces to show that a switch neither leaks a face nor closes one too many.
 */
#include "internal/screen/controls.h"

#include <gtest/gtest.h>

#include "internal/screen/art_testing.h"

namespace screen {
namespace {

using launcherui::Event;
using testing::AllColor;
using testing::SamePixels;
using testing::SharedArt;

// The ring: one pixel wide, just inside the two-pixel frame.
void ExpectRing(const Image& c, Rect r, Color ring, int shift) {
  // On a button 22 rows high the ring shows in rows 2 and 19 around a flag in rows 3 to 18. With
  // shift 1 the flag takes rows 4 to 19, so the ring shows in rows 2 and 3 at the top and its
  // bottom row is not checked.
  const Rect in = r.Inset(2);
  EXPECT_TRUE(AllColor(c, {in.X0, in.Y0, in.X1, in.Y0 + 1 + shift}, ring));            // top
  EXPECT_TRUE(AllColor(c, {in.X0, in.Y0, in.X0 + 1, in.Y1 - (shift ? 1 : 0)}, ring));  // left
  EXPECT_TRUE(AllColor(c, {in.X1 - 1, in.Y0, in.X1, in.Y1 - (shift ? 1 : 0)}, ring));  // right
  if (!shift) {
    EXPECT_TRUE(AllColor(c, {in.X0, in.Y1 - 1, in.X1, in.Y1}, ring));  // bottom
  }
}

// Checks four two-pixel strips that overlap at the corners. Ring and flag stay inside them even
// when the flag sinks, so the frame must be whole in every state.
void ExpectFrame(const Image& c, Rect r, Color frame) {
  EXPECT_TRUE(AllColor(c, {r.X0, r.Y0, r.X1, r.Y0 + 2}, frame));
  EXPECT_TRUE(AllColor(c, {r.X0, r.Y1 - 2, r.X1, r.Y1}, frame));
  EXPECT_TRUE(AllColor(c, {r.X0, r.Y0, r.X0 + 2, r.Y1}, frame));
  EXPECT_TRUE(AllColor(c, {r.X1 - 2, r.Y0, r.X1, r.Y1}, frame));
}

TEST(LanguageButtons, FramesRingsAndFlagsPerPointerState) {
  struct Case {
    const char* name;
    Event ev;
    int inside;  // which flag holds the pointer, or -1
  };
  // Event values run x, y, click, down, close. A hold in the gap between flags must leave all
  // three rings idle.
  const Case cases[] = {
      {"away", {300, 300, false, false, false}, -1},
      {"hover es", {484, 205, false, false, false}, 0},
      {"held en", {557, 226, false, true, false}, 1},
      {"held br, click", {580, 215, true, true, false}, 2},
      {"held in the gap", {520, 215, false, true, false}, -1},
  };
  for (const char* lang : {"es", "en", "br"}) {
    // The canvas still holds the previous case's pixels; no reset is needed, because
    // drawLanguageButtons repaints the full area of each button.
    artSet& art = SharedArt(lang);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lang) + ": " + c.name);
      art.drawLanguageButtons(c.ev, lang);
      for (std::size_t k = 0; k < 3; ++k) {
        const Rect r = languageButtonRects[k].Area;
        const bool in = static_cast<int>(k) == c.inside;
        // The pointer's position decides first: a held button changes only the flag under it.
        const Color ring = !in ? kFlagRingIdle : c.ev.Down ? kFlagRingHeld : kFlagRingHover;
        const int shift = in && c.ev.Down ? 1 : 0;
        ExpectFrame(art.canvas, r,
                    languageButtonRects[k].Code == lang ? kFlagFrameCurrent : kFlagFrameOther);
        ExpectRing(art.canvas, r, ring, shift);
        const Rect flag = r.Inset(3).Moved(0, shift);
        // Exact equality can be expected because the flag is copied rather than blended, so no
        // ring colour shows through.
        EXPECT_TRUE(SamePixels(art.canvas, flag, art.flags[k]));
      }
    }
  }
}

TEST(LanguageButtons, HeldFlagCoversTheRingsBottomRow) {
  artSet& art = SharedArt("es");
  const Rect r = languageButtonRects[1].Area;
  art.drawLanguageButtons({530, 210, false, true, false}, "es");
  // Two ring rows above the flag, the flag's last row where the ring's bottom row was.
  EXPECT_TRUE(AllColor(art.canvas, {r.X0 + 3, r.Y0 + 2, r.X1 - 3, r.Y0 + 4}, kFlagRingHeld));
  // Source row 15 is the last of the flag's 16 rows, 22 less 3 on either side.
  EXPECT_TRUE(
      SamePixels(art.canvas, {r.X0 + 3, r.Y1 - 3, r.X1 - 3, r.Y1 - 2}, art.flags[1], 0, 15));
  // The sunken flag stops short of the frame, which has the non-current colour because the
  // language is es.
  EXPECT_TRUE(AllColor(art.canvas, {r.X0, r.Y1 - 2, r.X1, r.Y1}, kFlagFrameOther));
}

TEST(SelectLanguage, SwitchesOnlyOnAClickInsideAnotherFlag) {
  struct Case {
    const char* name;
    std::string lang;
    Event ev;
    std::string want;
  };
  // The edges are half-open: es ends before column 518, en begins at 524, and row 227 is below the
  // flags. Only the click flag matters, so a click already released still switches and a hold
  // without a click does not.
  const Case cases[] = {
      {"click en from es", "es", {524, 205, true, true, false}, "en"},
      {"click br corner from en", "en", {597, 226, true, false, false}, "br"},
      {"click es right column from en", "en", {517, 210, true, false, false}, "es"},
      {"gap after es", "en", {518, 210, true, false, false}, "en"},
      {"gap before en", "es", {523, 210, true, false, false}, "es"},
      {"below the flags", "es", {530, 227, true, false, false}, "es"},
      {"current flag", "en", {530, 210, true, false, false}, "en"},
      {"no click, held over en", "es", {530, 210, false, true, false}, "es"},
      {"far away", "br", {-5, 9000, true, true, false}, "br"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto art = loadArt(c.lang);
    ASSERT_TRUE(art.has_value());
    // Kept for comparing addresses only; after a switch the old set is destroyed and this pointer
    // must not be followed.
    artSet* old = art->get();
    // Read after loading, so the count already includes this set's face and those of shared sets
    // built earlier.
    const int open = Face::OpenCount();
    auto choice = selectLanguage(std::move(*art), c.ev, c.lang);
    ASSERT_NE(choice.art, nullptr);
    EXPECT_EQ(choice.lang, c.want);
    if (c.want == c.lang) {
      EXPECT_EQ(choice.art.get(), old);
      EXPECT_FALSE(choice.art->face.Closed());
      EXPECT_EQ(Face::OpenCount(), open);
    } else {
      EXPECT_EQ(Face::OpenCount(), open);  // the old face is closed, the new one open
      // The new set is built while the old one still exists, so the two cannot have the same
      // address.
      EXPECT_NE(choice.art.get(), old);
      EXPECT_FALSE(choice.art->face.Closed());
      // Comes after the count check, because the first use of a shared set builds it and that
      // opens a further face.
      EXPECT_EQ(choice.art->buttons[kButtonNormal], SharedArt(c.want).buttons[kButtonNormal]);
    }
  }
}

TEST(SelectLanguage, ReleasesTheOldFaceAndTheHeldLookShowsOnTheNewScreen) {
  auto art = loadArt("es");
  ASSERT_TRUE(art.has_value());
  const int open = Face::OpenCount();
  const Event press{540, 215, true, true, false};
  auto choice = selectLanguage(std::move(*art), press, "es");
  ASSERT_EQ(choice.lang, "en");
  // One face opened for the new set, the old one closed.
  EXPECT_EQ(Face::OpenCount(), open);

  // The button is still held at the next paint: the new current flag shows the held look.
  status st;
  // Passing the same event again stands for a button still held at the repaint, now with en as the
  // current language.
  choice.art->paint(press, choice.lang, st);
  const Rect en = languageButtonRects[1].Area;
  ExpectFrame(choice.art->canvas, en, kFlagFrameCurrent);
  ExpectRing(choice.art->canvas, en, kFlagRingHeld, 1);
  ExpectFrame(choice.art->canvas, languageButtonRects[0].Area, kFlagFrameOther);
  // A second click there changes nothing.
  artSet* now = choice.art.get();
  // The event still carries a click inside en, but that flag is now the current one, so
  // selectLanguage skips it and hands the same set back.
  auto again = selectLanguage(std::move(choice.art), press, choice.lang);
  EXPECT_EQ(again.art.get(), now);
  EXPECT_EQ(again.lang, "en");
  EXPECT_EQ(Face::OpenCount(), open);
}

}  // namespace
}  // namespace screen
