#include "internal/launcherui/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace launcherui {
namespace {

// The loader's own text names the file or symbol it could not find.
base::Error LoaderError(const char* soname, std::string fallback) {
  const char* reason = ::dlerror();
  return base::Error(std::string(soname) + ": " + (reason != nullptr ? reason : fallback));
}

}  // namespace

base::Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  // Local: the bridge reaches the library only through the calls it binds, and the library's
  // symbols must not stand in for anyone else's.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(LoaderError(soname, "cannot be opened"));
  return SharedLibrary(soname, handle);
}

base::Result<void*> SharedLibrary::Symbol(const char* symbol) const {
  ::dlerror();  // clears an earlier, unrelated reason
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) {
    return std::unexpected(LoaderError(soname_, std::string("no address for ") + symbol));
  }
  return address;
}

}  // namespace launcherui
