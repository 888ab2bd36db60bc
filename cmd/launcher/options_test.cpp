/*
 * Checks the language fallback, the defaults that DefineOptions sets before any parsing, and where
 * parsing stops.
 */
#include "cmd/launcher/options.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// Case and a trailing blank matter: "Br" and "en " both fall back to "es".
TEST(NormalizeLanguage, OnlyExactCodesSurvive) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"en", "en"}, {"br", "br"}, {"es", "es"},  {"EN", "es"},
               {"pt", "es"}, {"", "es"},   {"en ", "es"}, {"Br", "es"}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeLanguage(c.in), c.out) << c.in;
}

TEST(DefineOptions, DefaultsAndBuildSettings) {
  Options o;
  base::FlagSet flags("launcher");
  // The trailing slash shows that joining the folder adds no second one.
  DefineOptions(flags, o, "/home/p/.config/");
  EXPECT_EQ(o.dir, "/home/p/.config/Temberyl");
  EXPECT_EQ(o.updateURL, LAUNCHER_DEFAULT_UPDATE_URL);
  EXPECT_EQ(o.authURL, LAUNCHER_DEFAULT_AUTH_URL);
  EXPECT_EQ(o.lang, "es");
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(o.duration.count(), 0);

  // Insecure mode is switched off explicitly because its default depends on the build.
  std::vector<std::string> args{"-allow-insecure=false", "extra", "-headless"};
  ASSERT_EQ(flags.Parse(args), base::FlagSet::Outcome::kOk);
  EXPECT_FALSE(o.allowInsecure);
  EXPECT_FALSE(o.headless);  // "extra" ended the options
}

}  // namespace
}  // namespace launcher
