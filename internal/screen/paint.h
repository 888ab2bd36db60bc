#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/launcherui/event.h"
#include "internal/screen/art.h"
#include "internal/screen/image.h"
#include "internal/screen/status.h"
#include "internal/update/progress.h"

namespace screen {

// Colours of the text panel.
inline constexpr Color kStatusColor{255, 217, 154, 255};   // status line and figures
inline constexpr Color kMessageColor{230, 230, 235, 255};  // messages and file line
inline constexpr Color kTrackColor{28, 18, 15, 255};
// The track's own colour is barely darker than the panel behind it; a one-pixel edge inside the
// track shows a player where the bar will grow, also at 0 %. The fill covers it as it grows.
inline constexpr Color kTrackEdgeColor{150, 105, 55, 255};
inline constexpr Color kFillColor{210, 73, 15, 255};

// The progress bar's track; the fill grows from its left edge.
inline constexpr Rect kProgressTrack{485, 355, 860, 372};

// Breaks s into lines of at most `width` code points at runs of Unicode white space; words
// longer than width are cut into pieces of width. Lines join words with single blanks; an empty
// or all-blank text gives no lines.
std::vector<std::string> wrap(std::string_view s, int width);

// The status line for a phase in a language; empty for an unknown phase.
std::string_view StatusText(std::string_view phase, std::string_view lang);
// The hint shown under a failed pass's error.
std::string_view RetryHint(std::string_view lang);
// Done / Total held to 0..1; 0 when Total is not positive.
double Fraction(const update::Progress& p);
// The width of the progress fill in pixels: 375 x Fraction, truncated.
int FillWidth(const update::Progress& p);
// "25.0%   5.0 / 20.0 MiB": the percentage is held to 0..100, the sizes are shown as they are.
std::string FiguresText(const update::Progress& p);
// The path as shown: whole up to 49 code points, else "…" and its last 48.
std::string FileLine(std::string_view file);
// Which of artSet::buttons the play button shows.
int PlayButtonIndex(const status& st, const launcherui::Event& ev);

}  // namespace screen
