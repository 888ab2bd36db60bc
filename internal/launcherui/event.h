#pragma once

#include "internal/base/event.h"

namespace launcherui {
using Event = base::Event;
}  // namespace launcherui
