#pragma once

#include "internal/base/error.h"

namespace launcherui {

// A shared library opened at run time by its soname. The bridge opens its libraries this way so
// that runs which never open a window (headless, -check, -version) do not pay for mapping and
// relocating them and the dozens they pull in at every start. Never closed: the calls taken
// from it stay valid for the life of the process. Any thread.
class SharedLibrary {
 public:
  // Fails with "<soname>: <the loader's reason>". Every symbol the library needs is bound now,
  // so a library that cannot work fails here rather than at its first call.
  static base::Result<SharedLibrary> Open(const char* soname);

  // Sets `*call` to the function `symbol`; fails with "<soname>: <the loader's reason>", which
  // names the symbol. `F` is the function's type, best taken from its header:
  // decltype(::SDL_Quit).
  template <class F>
  base::Status Bind(const char* symbol, F** call) const {
    auto address = Symbol(symbol);
    if (!address) return std::unexpected(address.error());
    *call = reinterpret_cast<F*>(*address);
    return {};
  }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  base::Result<void*> Symbol(const char* symbol) const;

  const char* soname_;
  void* handle_;
};

}  // namespace launcherui
