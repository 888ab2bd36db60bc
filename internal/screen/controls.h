#pragma once

#include <memory>
#include <string>

#include "internal/launcherui/event.h"
#include "internal/screen/art.h"

namespace screen {

inline constexpr Color kFlagFrameCurrent{255, 191, 77, 255};
inline constexpr Color kFlagFrameOther{112, 83, 60, 255};
inline constexpr Color kFlagRingIdle{36, 26, 22, 255};
inline constexpr Color kFlagRingHover{173, 135, 92, 255};
inline constexpr Color kFlagRingHeld{81, 49, 31, 255};

// The art set and language to use after one poll of the window.
struct LanguageChoice {
  std::unique_ptr<artSet> art;
  std::string lang;
};

// On a click inside another language's flag, builds that language's art set, closes the old
// set's face and returns the new set with its code. Otherwise (no click, the current flag,
// outside every flag, or the new set cannot be built) returns `art` and `lang` unchanged.
LanguageChoice selectLanguage(std::unique_ptr<artSet> art, const launcherui::Event& ev,
                              std::string lang);

}  // namespace screen
