/*
 * Exercises parsing, printing, reference resolution and loopback detection with tables of literal
 * inputs. Successful splits are compared field by field, while refusals must all carry the same
 * error text. The resolution test parses both sides first and compares the printed result, so it
 * relies on ParseURL and String as well.
 */
#include "internal/net/url.h"

#include <gtest/gtest.h>

namespace net {
namespace {

// The flags record only whether an optional part is present, not its text; they default to false
// so that rows can leave them out.
struct SplitCase {
  std::string input;
  std::string scheme, host, hostname, port, path;
  bool userinfo = false;
  bool query = false;
  bool fragment = false;
};

TEST(ParseURL, SplitsTheParts) {
  // The rows pin distinctions that are easily lost: "h:" keeps its colon in host while port is
  // empty, brackets vanish from hostname alone, and a bare "?" counts as a query.
  const SplitCase cases[] = {
      {"https://example.com/release", "https", "example.com", "example.com", "", "/release"},
      {"HTTPS://Example.COM:443/a/", "https", "Example.COM:443", "Example.COM", "443", "/a/"},
      {"http://[::1]:8080/x", "http", "[::1]:8080", "::1", "8080", "/x"},
      {"http://[::1]", "http", "[::1]", "::1", "", ""},
      {"http://h:/p", "http", "h:", "h", "", "/p"},
      {"http://user:pw@h/p", "http", "h", "h", "", "/p", true},
      {"https://h/p?q=1#frag", "https", "h", "h", "", "/p", false, true, true},
      {"https://h/p?", "https", "h", "h", "", "/p", false, true},
      {"/just/a/path", "", "", "", "", "/just/a/path"},
      {"relative/path", "", "", "", "", "relative/path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = ParseURL(c.input);
    // Stops the test before url is dereferenced without a value; the remaining rows are then not
    // run.
    ASSERT_TRUE(url) << url.error().Text();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->hostname, c.hostname);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->userinfo.has_value(), c.userinfo);
    EXPECT_EQ(url->query.has_value(), c.query);
    EXPECT_EQ(url->fragment.has_value(), c.fragment);
  }
}

TEST(ParseURL, RefusesMalformedReferences) {
  for (std::string input : {
           "http://h/a%zzb",  // bad escape
           "http://h/a%4",    // short escape
           "http://h:80x/",   // port with letters
           "http://[::1/",    // unclosed literal
           "http://[::1]x/",  // junk after literal
           "http://a b/",     // blank in host
           "http://h/\x01",   // control character
           ":no-scheme",      // empty scheme
           "1http://h/",      // scheme must start with a letter
           "http://a:b:c/",   // two colons outside brackets
       }) {
    SCOPED_TRACE(input);
    auto url = ParseURL(input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().Text(), "invalid URL");
  }
}

TEST(ParseURL, PrintsItsInput) {
  // The schemes here are already lower case, since folding would make the printed text differ from
  // the input.
  for (std::string input : {"https://h:8443/a/b?x=1#f", "http://u@[::1]:1/", "/p?q", "//h/p"}) {
    auto url = ParseURL(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->String(), input);
  }
}

TEST(ResolveReference, FollowsTheGenericRules) {
  // "next" replaces "c" and loses "?q", while the empty reference keeps both. "../../../../x"
  // climbs further than the two directories of the base and stays at the root.
  const std::pair<std::string, std::string> cases[] = {
      {"/other", "https://h:8443/other"},       {"next", "https://h:8443/a/b/next"},
      {"../up", "https://h:8443/a/up"},         {"./same?x", "https://h:8443/a/b/same?x"},
      {"", "https://h:8443/a/b/c?q"},           {"?only", "https://h:8443/a/b/c?only"},
      {"//elsewhere/p", "https://elsewhere/p"}, {"http://H/p", "http://H/p"},
      {"/a/./b/../../c", "https://h:8443/c"},   {"../../../../x", "https://h:8443/x"},
  };
  auto base = ParseURL("https://h:8443/a/b/c?q");
  ASSERT_TRUE(base);
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    auto r = ParseURL(ref);
    ASSERT_TRUE(r);
    EXPECT_EQ(ResolveReference(*base, *r).String(), want);
  }
}

TEST(IsLoopbackHost, KnowsTheLoopbackNames) {
  // The long form of "::1" matches because the converted bytes are compared, not the spelling.
  for (std::string host :
       {"localhost", "127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.2", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (std::string host : {"LOCALHOST", "localhost.", "128.0.0.1", "127.0.0", "127.000.0.1", "::2",
                           "::ffff:10.0.0.1", "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace net
