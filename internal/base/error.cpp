#include "internal/base/error.h"

#include <cstring>

namespace base {

Error::Error(std::string message, int code) : text_(std::move(message)), code_(code) {}

Error Error::FromErrno(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error(text, code);
}

Error Error::Wrap(std::string_view context, Error cause) {
  Error e(std::string(context) + ": " + cause.text_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

int Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->code_ != 0) return e->code_;
  }
  return 0;
}

}  // namespace base
