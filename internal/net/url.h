#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace net {

// A URL reference split into its generic parts. Nothing is unescaped or normalised except the
// scheme, which is folded to lower case; `host` keeps the authority's host and port exactly as
// written, so two references can be compared byte for byte.
struct URL {
  std::string scheme;                   // lower case; empty for a relative reference
  bool hasAuthority = false;            // "//" was present
  std::optional<std::string> userinfo;  // text before "@" in the authority
  std::string host;                     // host field: host name and ":port" as written
  std::string hostname;                 // host name without port and without IPv6 brackets
  std::string port;                     // digits after ":", possibly empty
  std::string path;
  std::optional<std::string> query;     // text after "?", when "?" is present
  std::optional<std::string> fragment;  // text after "#", when "#" is present

  // The reference written out again; a parsed reference prints as its input (scheme folded).
  std::string String() const;
};

// Splits `text` as a URL reference. Fails with "invalid URL" on control characters, bad
// percent escapes, a malformed scheme, port or IPv6 literal, or characters a host cannot hold.
base::Result<URL> ParseURL(std::string_view text);

// Resolves `ref` against the absolute `base` as browsers and HTTP clients do for "Location".
URL ResolveReference(const URL& base, const URL& ref);

// True for the host name "localhost" (exactly), IPv4 addresses 127.0.0.0/8 (also IPv4-mapped
// IPv6) and ::1.
bool IsLoopbackHost(std::string_view hostname);

}  // namespace net
