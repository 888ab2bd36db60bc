/*
 * Splits URL references into parts, writes them back, resolves one against another and recognises
 * loopback hosts. ParseURL cuts the fragment, query, scheme and authority off the text in that
 * order, and what remains is the path. ParseAuthority fills the authority fields of the same URL
 * object, which is dropped if any step fails. ResolveReference works on parsed values, cannot
 * report failure, and cleans the paths it takes from the reference with RemoveDotSegments.
 */
#include "internal/net/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace net {
namespace {

base::Result<URL> Invalid() { return base::Fail("invalid URL"); }

// The ctype functions are undefined for negative values other than EOF, so bytes above 0x7f must
// be cast where char is signed.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every "%" must start a two-digit hexadecimal escape.
bool EscapesOK(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // In "a%4" the "%" is at 1 and 1 + 2 equals the size, so a short escape fails before anything
    // past the end is read.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Registered names and IPv4 literals: unreserved, sub-delimiters and percent escapes.
bool HostNameChar(char c) {
  // strchr also finds the terminating NUL, so this would accept a NUL byte; ParseURL has refused
  // control characters before any host gets here.
  return IsAlpha(c) || IsDigit(c) || std::strchr("-._~!$&'()*+,;=%", c) != nullptr;
}

bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

// Splits "userinfo@host:port". The host name is kept escaped: a host spelled with escapes is
// then never taken for a loopback name, which errs on the side of requiring HTTPS.
base::Status ParseAuthority(std::string_view authority, URL& url) {
  // The last "@" separates: "a@b@h" gives userinfo "a@b" and host "h". "@h" gives a userinfo that
  // is present but empty.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  // Stored before the port is split off, so that String can write back brackets and a bare
  // trailing colon.
  url.host = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("invalid URL");
    std::string_view literal = authority.substr(1, close - 1);
    // Letters and "%" admit a zone such as "fe80::1%25eth0".
    bool ok = !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) {
      return IsHex(c) || c == ':' || c == '.' || c == '%' || IsAlpha(c) || IsDigit(c);
    });
    std::string_view after = authority.substr(close + 1);
    if (!ok || (!after.empty() && after[0] != ':')) return base::Fail("invalid URL");
    url.hostname = std::string(literal);
    if (!after.empty()) port = after.substr(1);
  } else {
    std::string_view name = authority;
    // Splitting at the last colon leaves "a:b" as the name in "a:b:c", and HostNameChar then
    // refuses its colon.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      name = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!std::all_of(name.begin(), name.end(), HostNameChar)) return base::Fail("invalid URL");
    url.hostname = std::string(name);
  }
  // An empty port passes, whether the colon is missing or nothing follows it.
  if (!AllDigits(port)) return base::Fail("invalid URL");
  url.port = std::string(port);
  return {};
}

// Resolves "." and ".." segments the way reference resolution requires (RFC 3986, 5.2.4); a
// ".." above the root stays at the root.
std::string RemoveDotSegments(std::string_view in) {
  // For "/a/./b/../../c", out grows to "/a" and "/a/b", shrinks to "/a" and then to nothing, and
  // ends as "/c". Each pass shortens the input, so the loop ends.
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips the segment's own leading slash; from 0 it would find that slash, take
      // nothing and loop forever.
      auto next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

base::Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Invalid();
  }
  URL url;
  std::string_view rest = text;
  // The fragment goes first because it may contain "?": in "/p#a?b" there is no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Only a colon before the first "/" counts, so "a/b:c" is a plain path.
  if (auto end = rest.find_first_of(":/"); end != std::string_view::npos && rest[end] == ':') {
    // A colon in the first segment must end a scheme; a relative path cannot start that way.
    if (!ValidScheme(rest.substr(0, end))) return Invalid();
    url.scheme = std::string(rest.substr(0, end));
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    rest.remove_prefix(end + 1);
  }
  // Fragment and query were cut off first, so the authority ends at the next "/".
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) slash = rest.size();
    url.hasAuthority = true;
    if (!ParseAuthority(rest.substr(0, slash), url)) return Invalid();
    rest.remove_prefix(slash);
  }
  url.path = std::string(rest);
  // Checked after the split, so an escape cannot straddle a delimiter: the path of "/a%4#1" ends
  // in a short escape and fails.
  if (!EscapesOK(url.path) || !EscapesOK(url.host) || !EscapesOK(url.userinfo.value_or("")) ||
      !EscapesOK(url.fragment.value_or(""))) {
    return Invalid();
  }
  return url;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (userinfo) out += *userinfo + "@";
    out += host;
  }
  out += path;
  // Presence decides, not content, so an empty query still prints its "?".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// The merge of RFC 3986, 5.2.2: the first part the reference has replaces the base from there
// on.
URL ResolveReference(const URL& base, const URL& ref) {
  URL t;
  if (!ref.scheme.empty()) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
    return t;
  }
  t.scheme = base.scheme;
  if (ref.hasAuthority) {
    t = ref;
    // Copying ref brought its empty scheme along, so the base's is put back.
    t.scheme = base.scheme;
    t.path = RemoveDotSegments(ref.path);
    return t;
  }
  t.hasAuthority = base.hasAuthority;
  t.userinfo = base.userinfo;
  t.host = base.host;
  t.hostname = base.hostname;
  t.port = base.port;
  // The base's fragment is never inherited, even when the reference is empty.
  t.fragment = ref.fragment;
  if (ref.path.empty()) {
    t.path = base.path;
    // A bare "?" is a present, empty query and replaces the base's.
    t.query = ref.query ? ref.query : base.query;
    return t;
  }
  t.query = ref.query;
  if (ref.path.starts_with("/")) {
    t.path = RemoveDotSegments(ref.path);
  } else if (base.hasAuthority && base.path.empty()) {
    t.path = RemoveDotSegments("/" + ref.path);
  } else {
    auto slash = base.path.rfind('/');
    // The base's last segment is dropped: "/a/b/c" with "../up" merges to "/a/b/../up" and
    // resolves to "/a/up".
    std::string merged = slash == std::string::npos ? "" : base.path.substr(0, slash + 1);
    t.path = RemoveDotSegments(merged + ref.path);
  }
  return t;
}

// inet_pton takes only the strict dotted quad, so "127.1" or "0x7f.0.0.1" are not loopback.
bool IsLoopbackHost(std::string_view hostname) {
  if (hostname == "localhost") return true;
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  std::string text(hostname);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kLoopback, 16) == 0) return true;
  return std::memcmp(v6, kMapped, 12) == 0 && v6[12] == 127;
}

}  // namespace net
