#pragma once

#include <utility>

#include "internal/update/updater.h"

namespace update {

// The Updater's internal steps, for the update pass itself and for the tests of each step.
// Code outside this folder calls the operations of updater.h only.
class UpdaterSteps {
 public:
  static auto client(const Updater& u) { return u.client(); }
  template <class... Args>
  static auto request(const Updater& u, Args&&... args) {
    return u.request(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto fetchManifest(const Updater& u, Args&&... args) {
    return u.fetchManifest(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto download(const Updater& u, Args&&... args) {
    return u.download(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto FetchDelta(const Updater& u, Args&&... args) {
    return u.FetchDelta(std::forward<Args>(args)...);
  }
};

}  // namespace update
