/*
 * Carries frames from the launcher body to the window loop, and input back the other way, under
 * one mutex. Handover stores a frame and marks it dirty, and TakeFrame copies it out and clears
 * the mark. Update folds each tick's input into one event, which Poll reads.
 */
#include "internal/launcherui/portable.h"

#include <algorithm>
#include <cstring>

namespace launcherui {

void portable::Reset() {
  base::MutexLock lock(mu_);
  frame_.clear();
  frameWidth_ = frameHeight_ = 0;
  haveFrame_ = false;
  dirty_ = false;
  event_ = Event{};
  done_.store(false);
}

Event portable::Poll() {
  base::MutexLock lock(mu_);
  Event copy = event_;
  // Only the click is used up by a poll; position, Down and Close carry over to the next one.
  event_.Click = false;
  return copy;
}

void portable::Handover(const ImageView& frame) {
  base::MutexLock lock(mu_);
  const bool firstFrame = !haveFrame_;
  if (firstFrame) {
    frame_.assign(
        static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4, 0);
    frameWidth_ = frame.width;
    frameHeight_ = frame.height;
    haveFrame_ = true;
  }
  std::size_t n = std::min(frame_.size(), frame.size);
  // The held buffer handed back needs no copy, and memcpy must not overlap; it still marks the
  // frame dirty.
  if (frame.pixels == frame_.data()) n = 0;
  // The loop repaints a still screen once a second; a frame equal to the one held needs no
  // upload, which keeps an idle window nearly free.
  if (!firstFrame && n > 0 && std::memcmp(frame_.data(), frame.pixels, n) == 0) return;
  if (n > 0) std::memcpy(frame_.data(), frame.pixels, n);
  dirty_ = true;
}

bool portable::Update(const InputSample& in) {
  if (done_.load()) return false;
  base::MutexLock lock(mu_);
  // static_cast truncates toward zero: 10.9 -> 10, -0.5 -> 0.
  event_.X = static_cast<int>(in.x);
  event_.Y = static_cast<int>(in.y);
  event_.Down = in.held;
  // Set but never cleared here, so a later tick without a press cannot lose the click.
  if (!event_.Click) event_.Click = in.justPressed;
  if (!event_.Close) event_.Close = in.closePending || in.escapePressed;
  return true;
}

bool portable::TakeFrame(std::vector<std::uint8_t>& into, int* width, int* height) {
  base::MutexLock lock(mu_);
  if (!dirty_) return false;
  into.assign(frame_.begin(), frame_.end());
  *width = frameWidth_;
  *height = frameHeight_;
  dirty_ = false;
  return true;
}

}  // namespace launcherui
