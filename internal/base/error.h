#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// An error value. Its text is the whole chain as it prints ("path: cause"); the wrapped cause
// stays reachable so code can ask what went wrong underneath without parsing text.
class Error {
 public:
  // A plain message, optionally carrying the system error code (errno) behind it.
  explicit Error(std::string message, int code = 0);

  // The system's own message for `code`, e.g. "No such file or directory".
  static Error FromErrno(int code);
  // "context: cause", keeping `cause` inspectable.
  static Error Wrap(std::string_view context, Error cause);

  const std::string& Text() const { return text_; }
  // The directly wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }
  // The first system error code found along the chain; 0 when there is none.
  int Code() const;
  // True when this error or any error it wraps has system code `code`.
  bool Is(int code) const { return code != 0 && Code() == code; }

  bool operator==(const Error& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, int code = 0) {
  return std::unexpected(Error(std::move(message), code));
}
inline std::unexpected<Error> FailErrno(int code) {
  return std::unexpected(Error::FromErrno(code));
}
// Wraps the error with a path (or other context) in the "%s: %w" form.
inline std::unexpected<Error> FailWrap(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}

}  // namespace base

// Returns the error of `expr`, a Status or a Result, unchanged from the enclosing function (which
// returns a Status or a Result); on success the value of `expr` is dropped.
//   RETURN_IF_ERROR(root.Rename(temporary, path));
#define RETURN_IF_ERROR(expr)                                  \
  do {                                                         \
    if (auto base_status_ = (expr); !base_status_) {           \
      return std::unexpected(std::move(base_status_).error()); \
    }                                                          \
  } while (false)
