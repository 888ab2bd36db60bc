#pragma once

#include <chrono>
#include <string>

#include "cmd/launcher/ticker.h"
#include "internal/base/error.h"
#include "internal/launcherui/window.h"

namespace launcher {

// How often the error screen polls the window.
inline constexpr auto kErrorPollPeriod = std::chrono::milliseconds(50);

// Keeps the window open with `err` painted on the launcher screen in `lang` ("es", "en" or "br";
// the flags may switch it) until the player closes it or `limit` (if above zero) has passed.
// Returns at once, showing nothing, when the art cannot be loaded. Runs on the launcher body's
// thread while the window loop runs.
void showError(const base::Error& err, const std::string& lang, std::chrono::nanoseconds limit);

// The same on a given window and clock.
void ShowErrorOn(launcherui::Window& window, LoopClock& clock, const base::Error& err,
                 const std::string& lang, std::chrono::nanoseconds limit);

}  // namespace launcher
