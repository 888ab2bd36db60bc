/*
 * Pins down which paths a release manifest may list, how a refusal is explained, how text is
 * lower-cased, and which paths count as runtime content or Android resources. Nearly every test
 * walks a table of paths with expected answers, using EXPECT so that one wrong row does not hide
 * the rows after it. One test instead sweeps the non-ASCII code points, to justify a shortcut in
 * the device-name check. The tests share two small helpers and no state, so their order does not
 * matter.
 */
#include "internal/release/paths.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "internal/release/content_classes.h"

namespace release {
namespace {

// One row for a yes-or-no predicate. The meaning of `want` follows the function under test: a
// protected path is false in a ValidPath table and true in the Protected table.
struct PathCase {
  // A string rather than a C string, since one row holds a zero byte and others are built at run
  // time.
  std::string path;
  bool want;
};

// A path of `n` bytes made of plain segments.
std::string PathOfLength(std::size_t n) {
  // Puts a slash at index 49, 99, 149 and so on, so segments are 49 bytes long and length is the
  // only rule such a path can break. `n` must be at least 1, because back() is called on the
  // result.
  std::string path;
  while (path.size() < n) path += path.size() % 50 == 49 ? '/' : 'a';
  // For n = 50 the last byte written is the slash at index 49; left there, it would end the path
  // in an empty segment and get it refused for its shape.
  if (path.back() == '/') path.back() = 'b';
  return path;
}

TEST(ValidPath, Shape) {
  // The row with a zero byte passes its length explicitly. Without the 8, the string would end at
  // "nul", which is refused as a device name, and the row would pass without testing the zero
  // byte.
  const PathCase cases[] = {
      {"quarrowen-client", true},
      {"data/maps/world.pak", true},
      {PathOfLength(512), true},
      {PathOfLength(513), false},
      {"", false},
      {" leading blank/file", true},
      {"música/ñandú.ogg", true},
      {"tab\tinside", true},  // other control characters are allowed
      {"/abs", false},
      {"/", false},
      {"dir/", false},
      {"a//b", false},
      {"./a", false},
      {"a/./b", false},
      {"a/.", false},
      {"../a", false},
      {"a/../b", false},
      {"a/..", false},
      {"a/.hidden", false},
      {".hidden/a", false},
      {"dots./a", false},
      {"a/trailing.", false},
      {"a/trailing ", false},
      {"back\\slash", false},
      {"c:drive", false},
      {std::string("nul\0byte", 8), false},
      {"carriage\rreturn", false},
      {"line\nfeed", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPath(c.path), c.want) << '"' << c.path << '"';
}

TEST(ValidPath, DeviceNames) {
  // The stem ends at the first full stop, so "nul.tar.gz" is judged as "nul". Only the digits 1 to
  // 9 make a port name, which lets COM0 through, and COM10 passes because a five-byte stem is
  // never a device.
  const PathCase cases[] = {
      {"CON", false},        {"con", false},        {"dir/Con", false}, {"a/b/aux.txt", false},
      {"nul.tar.gz", false}, {"prn.x/file", false}, {"COM1", false},    {"com9.log", false},
      {"dir/lPt5", false},   {"LPT9/x", false},     {"CONSOLE", true},  {"CONTROL.txt", true},
      {"COMMON", true},      {"COM0", true},        {"LPT0.txt", true}, {"COM10", true},
      {"LPT12", true},       {"COMA", true},        {"xcon", true},     {"aux_file", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPath(c.path), c.want) << c.path;
}

// CheckPath names the rule behind each refusal and agrees with ValidPath on every path.
TEST(CheckPath, NamesTheRuleAndAgreesWithValidPath) {
  struct Case {
    std::string path;
    PathRule rule;
    // Empty both for an accepted path and for an empty segment, so `rule` is what tells "/abs"
    // from a sound path.
    std::string part;
  } cases[] = {
      {"data/maps/world.pak", PathRule::kNone, ""},
      {"", PathRule::kEmpty, ""},
      {PathOfLength(513), PathRule::kTooLong, PathOfLength(513)},
      {"a/c:d", PathRule::kForbiddenCharacter, ":"},
      {"a\\b/.x", PathRule::kForbiddenCharacter, "\\"},
      {"/abs", PathRule::kNotClean, ""},
      {"dir/", PathRule::kNotClean, ""},
      {"a/../b", PathRule::kNotClean, ".."},
      {"data/.DS_Store", PathRule::kHidden, ".DS_Store"},
      {"maps./x", PathRule::kTrailingDotOrBlank, "maps."},
      {"a/b ", PathRule::kTrailingDotOrBlank, "b "},
      {"data/aux.txt", PathRule::kDeviceName, "aux.txt"},
      {"LPT3/x", PathRule::kDeviceName, "LPT3"},
      {"cfg/Settings.json", PathRule::kProtected, "cfg/Settings.json"},
      {"dataClient/userdata/save", PathRule::kProtected, "dataClient/userdata/save"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // `part` views c.path, which outlives the loop body; a temporary passed here would leave it
    // dangling. The row "a\b/.x" breaks two rules and expects the character, since characters are
    // searched before segments are split.
    PathFault fault = CheckPath(c.path);
    EXPECT_EQ(fault.rule, c.rule);
    EXPECT_EQ(fault.part, c.part);
    EXPECT_EQ(ValidPath(c.path), fault.rule == PathRule::kNone);
  }
}

// The device test upper-cases ASCII alone; that is exact only while no other character
// upper-cases into a letter or digit of a device name.
TEST(ValidPath, NoNonAsciiCharacterUpperCasesIntoADeviceName) {
  // The letters of CON, PRN, AUX, NUL, COM and LPT with the digits 1 to 9. Zero is left out
  // because no device name contains it. A name added to the device check needs its letters here
  // too.
  const std::string_view device_chars = "CONPRAUXLMT123456789";
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    UChar32 u = u_toupper(c);
    // Results that stay outside ASCII cannot spell a device name. "ı" and "ſ" do get here, as "I"
    // and "S", and neither is in the list.
    if (u < 0x80) {
      EXPECT_EQ(device_chars.find(static_cast<char>(u)), std::string_view::npos) << c;
    }
  }
}

TEST(ValidPath, ProtectedNamesAtAnyDepthAndCase) {
  // The refused rows break no other rule of ValidPath, so the refusal must come from Protected.
  // The accepted rows are near misses: "userdata" without "dataclient" directly before it, or a
  // base name that merely contains a protected one.
  const PathCase cases[] = {
      {"settings.json", false},
      {"Settings.JSON", false},
      {"a/b/c/settings.json", false},
      {"input_bindings.json", false},
      {"deep/INPUT_BINDINGS.json", false},
      {"client_settings.json", false},
      {"x/Client_Settings.Json", false},
      {"dataclient/userdata", false},
      {"dataclient/userdata/save.dat", false},
      {"DataClient/UserData/save.dat", false},
      {"game/dataclient/minimap/tile.png", false},
      {"game/DATACLIENT/MINIMAP", false},
      {"userdata/save.dat", true},
      {"dataclient/other/userdata", true},
      {"dataclient/maps/file", true},
      {"settings.json.bak", true},
      {"my_settings.json", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPath(c.path), c.want) << c.path;
}

TEST(Protected, Classes) {
  // Calls Protected directly, because ValidPath would refuse rows such as "settings.json/" or
  // those with a backslash for their shape before asking it.
  const PathCase cases[] = {
      {"", false},
      {"/", false},
      {"game/data.pak", false},
      {"CLIENT_SETTINGS.JSON", true},
      {"a/b/Client_Settings.json", true},
      {"settings.json/", true},  // trailing separators do not hide the base name
      {"a\\.hidden", true},      // a backslash separates, so the segment after it is hidden
      {"a\\settings.json", true},
      {".temberyl.lock", true},
      {".installed", true},
      {".downloads/abc", true},
      {"a/.launcher-location", true},
      {"x/dataclient/userdata", true},
      {"dataclient", false},
      {"userdata/dataclient", false},
      // Lower-casing is Unicode's, not ASCII's: "İ" (U+0130) lower-cases to "i".
      {"SETTİNGS.JSON", true},
      {"DATACLİENT/USERDATA", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Protected(c.path), c.want) << c.path;
}

TEST(LowerCase, UnicodeSimpleMapping) {
  // In the last row 0xff can start no character and 0xc3 lacks its second byte; each is copied
  // alone and scanning resumes at the next byte.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ABC/def", "abc/def"},   {"ÑANDÚ", "ñandú"},
      {"ΩMEGA", "ωmega"},       {"İ", "i"},  // two bytes become one
      {"\u212a", "k"},                       // the Kelvin sign
      {"\xff\xc3", "\xff\xc3"},              // bytes that are not UTF-8 stay
  };
  for (const auto& c : cases) EXPECT_EQ(LowerCase(c.in), c.want) << c.in;
}

TEST(RuntimeContent, Classes) {
  // Several rows differ in one respect only: the capital in "Visuals/", one folder more before
  // "icon.png" or "items.asset", or another ending under "vfx/gamevfx3/".
  const PathCase cases[] = {
      {"font/OFL.txt", true},
      {"thingdb.json", true},
      {"font/Inter-Italic-VariableFont_opsz,wght.ttf", true},
      {"font/other.ttf", false},
      {"visuals/anything/at/all.bin", true},
      {"Visuals/anything.png", false},
      {"assets/Audio/Music/theme.ogg", true},
      {"assets/Audio/Music/night/deep/theme.ogg", true},
      {"assets/Audio/Music/theme.mp3", false},
      {"assets/Audio/IU/click.bin", true},
      {"assets/Audio/World/wind.wav", true},
      {"assets/Audio/Effects/hit.xyz", true},
      {"assets/icon.png", true},
      {"assets/items.json", true},
      {"assets/sub/icon.png", false},
      {"assets/Audio/icon.png", false},
      {"assets/readme.txt", false},
      {"assets", false},
      {"vfx/gamevfx3/fire.png", true},
      {"vfx/gamevfx3/deep/fire.json", true},
      {"vfx/other/fire.png", false},
      {"vfx/gamevfx3/fire.txt", false},
      {"lang_es.json", true},
      {"lang_es.txt", false},
      {"sub/lang_es.json", false},
      {"items.asset", true},
      {"sub/items.asset", false},
      {"quarrowen-client", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runtimeContent(c.path), c.want) << c.path;
}

TEST(AndroidResource, Classes) {
  // Validate refuses an Android manifest listing a path for which this answers false. Case counts
  // unevenly under "visuals/": ".GLB" passes like ".glb", but ".JSON.GZ" does not pass like
  // ".json.gz". "data/model.glb" shows that a good ending is not enough outside the expected
  // folders.
  const PathCase cases[] = {
      {"visuals/models/tree.GLB", true},
      {"visuals/models/tree.glb", true},
      {"visuals/data/index.json.gz", true},
      {"visuals/data/index.JSON.GZ", false},
      {"visuals/3d/world-items.zip", true},
      {"visuals/3d/other.zip", false},
      {"font/OFL.txt", true},
      {"market_items.json", true},
      {"visuals/Effects/Commands_GameVFX_Vulkan/fire.png", false},
      {"visuals/Effects/Other/fire.png", true},
      {"assets/Audio/Effects/hit.wav", true},
      {"assets/Audio/Effects/hit.mp3", false},
      {"assets/Audio/Effects/noext", false},
      {"items.Asset", false},  // not runtime content: that ending is case-sensitive
      {"visuals/items.ASSET", true},
      {"quarrowen-client", false},
      {"data/model.glb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(androidResource(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace release
