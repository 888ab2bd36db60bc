#pragma once

#include <type_traits>
#include <utility>

namespace base {

// Runs a callable when the scope that holds it ends, however it ends, unless released first.
// Guards in one scope run in reverse order of declaration, like any local. Move-only: a moved-from
// guard runs nothing, so the callable runs at most once.
//
//   base::ScopeExit closeWindow([&window] { window.Close(); });
template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : f_(std::move(other.f_)), armed_(std::exchange(other.armed_, false)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }

  // Dismisses the guard: the callable will not run.
  void Release() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace base
