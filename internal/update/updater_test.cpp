/*
 * Tests two decisions the Updater makes before any request goes out: which base URLs it accepts
 * and which HTTP client it uses. The URL rule is driven by a table through the public ValidateURL,
 * while the private client() is reached through UpdaterSteps. Nothing here contacts a server.
 */
#include <gtest/gtest.h>

#include "internal/net/http.h"
#include "internal/update/updater_steps.h"

namespace update {

using net::HttpClient;

namespace {

// Both texts repeat ValidateURL's messages word for word, so a change of wording there has to be
// made here too.
constexpr char kHttps[] = "updates require HTTPS (or explicit -allow-insecure for development)";
constexpr char kInvalid[] = "invalid update URL";

struct URLCase {
  std::string base;
  bool allowInsecure;
  std::string want;  // empty: accepted
};

TEST(ValidateURL, AcceptsHttpsAndLocalOrPermittedHttp) {
  // ValidateURL judges the URL's shape before its scheme, so a row with user info wants kInvalid
  // even with allowInsecure set. That flag opens plain http only: ftp and file still want kHttps.
  const URLCase cases[] = {
      {"https://updates.example.com/release", false, ""},
      {"https://updates.example.com:8443/release///", false, ""},
      {"HTTPS://updates.example.com/", false, ""},
      {"http://localhost/release", false, ""},
      {"http://localhost:8080", false, ""},
      {"http://127.0.0.1/r", false, ""},
      {"http://127.8.9.10:1/r", false, ""},
      {"http://[::1]:8080/r", false, ""},
      {"http://[::ffff:127.0.0.1]/r", false, ""},
      {"HTTP://localhost/r", false, ""},
      {"http://LOCALHOST/r", false, kHttps},
      {"http://localhost.example.com/r", false, kHttps},
      {"http://10.0.0.1/r", false, kHttps},
      {"http://[::2]/r", false, kHttps},
      {"http://updates.example.com/r", false, kHttps},
      {"http://updates.example.com/r", true, ""},
      {"http://LOCALHOST/r", true, ""},
      {"ftp://localhost/r", true, kHttps},
      {"file://localhost/r", true, kHttps},
      {"ws://localhost/r", false, kHttps},
      {"https://user@updates.example.com/r", false, kInvalid},
      {"https://user:pw@updates.example.com/r", true, kInvalid},
      {"https://updates.example.com/r?x=1", false, kInvalid},
      {"https://updates.example.com/r?", false, kInvalid},
      {"https://updates.example.com/r#top", false, kInvalid},
      {"https://updates.example.com/r#", false, kInvalid},
      {"/just/a/path", true, kInvalid},
      {"updates.example.com/release", true, kInvalid},
      {"https:///release", false, kInvalid},
      {"https://:443/release", false, kInvalid},
      {"https://[]/release", false, kInvalid},
      {"https://updates.example.com:port/", false, kInvalid},
      {"https://updates.example.com/a%zz", false, kInvalid},
      {"", false, kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + (c.allowInsecure ? " (insecure allowed)" : ""));
    Updater u;
    u.BaseURL = c.base;
    u.AllowInsecure = c.allowInsecure;
    auto st = u.ValidateURL();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      // Stops the whole test on a wrongly accepted URL, since the lines below need an error to
      // read.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.want);
      // A refusal carries no underlying error, even when parsing was what failed.
      EXPECT_EQ(st.error().Cause(), nullptr);
    }
  }
}

TEST(UpdaterClient, UsesTheGivenClientUnchanged) {
  Updater u;
  EXPECT_NE(UpdaterSteps::client(u), nullptr);
  // Each call without one builds a fresh client with its own pool.
  EXPECT_NE(UpdaterSteps::client(u), UpdaterSteps::client(u));
  u.HTTP = std::make_shared<HttpClient>();
  // Comparing shared pointers compares addresses, so a copy of the client would fail here.
  EXPECT_EQ(UpdaterSteps::client(u), u.HTTP);
}

}  // namespace
}  // namespace update
