// Messages about a refused document quote what they name by its start: a hostile document may
// hold a single value of many megabytes, and a message quoting it whole becomes a log line as
// large.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/base/io.h"
#include "internal/release/decode.h"
#include "internal/release/envelope.h"
#include "internal/release/limits.h"
#include "internal/release/validate.h"

namespace release {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kDigest(64, 'a');
// 8 MiB, a quarter of kManifestLimit, so a manifest built around one such value is not refused for
// its size.
constexpr std::size_t kHuge = 8 << 20;

// The error text of whichever step refuses the document, Decode first, then Validate. An accepted
// document gives "valid", which begins none of the expected messages, so its case fails.
template <typename Document>
std::string DecodeAndValidate(const std::string& json) {
  base::MemoryReader in(json);
  Document doc;
  if (auto s = Decode(in, kManifestLimit, doc); !s) return s.error().Text();
  if (auto s = Validate(doc); !s) return s.error().Text();
  return "valid";
}

// `path` goes into the JSON as it stands, so a caller writes any escapes itself.
std::string ManifestWithPath(const std::string& path) {
  return R"({"schema": 1, "version": "1.0", "target": "linux-amd64", "files": [)"
         R"({"path": "quarrowen-client", "sha256": ")" +
         kDigest + R"(", "size": 1, "executable": true}, {"path": ")" + path + R"(", "sha256": ")" +
         kDigest + R"(", "size": 1}]})";
}

TEST(LongDocumentText, MessagesQuoteItsStart) {
  struct Case {
    const char* name;
    std::function<std::string()> message;
    std::string start;  // what the message begins with, the start of the value included
    std::size_t most;   // the longest the message may be
  } cases[] = {
      {"manifest path",
       [] { return DecodeAndValidate<Manifest>(ManifestWithPath(std::string(kHuge, 'p'))); },
       "invalid release file \"ppppp", kMaxPathBytes + 40},
      {"manifest path of escaped characters",
       [] {
         std::string path;
         // Each escape takes six bytes of JSON and decodes to one byte, so the document stays near
         // 8 MiB. The message shows that byte as four characters, hence the bound of 4 * 512 + 40
         // = 2,088 bytes.
         for (std::size_t i = 0; i < kHuge / 6; ++i) path += "\\u0001";
         return DecodeAndValidate<Manifest>(ManifestWithPath(path));
       },
       "invalid release file \"\\x01\\x01", 4 * kMaxPathBytes + 40},
      {"manifest path of two-byte letters",
       [] {
         std::string path;
         // The letter takes two bytes in UTF-8, so the path is 8 MiB again; the bound of 552
         // counts bytes, not letters.
         for (std::size_t i = 0; i < kHuge / 2; ++i) path += "ñ";
         return DecodeAndValidate<Manifest>(ManifestWithPath(path));
       },
       "invalid release file \"ñññ", kMaxPathBytes + 40},
      {"manifest key",
       [] {
         return DecodeAndValidate<Manifest>(R"({"schema": 1, ")" + std::string(kHuge, 'k') +
                                            R"(": 1})");
       },
       "unknown field \"kkkk", 120},
      {"file entry key",
       [] {
         return DecodeAndValidate<Manifest>(R"({"files": [{")" + std::string(kHuge, 'f') +
                                            R"(": 1}]})");
       },
       "unknown field \"ffff", 120},
      {"policy target",
       [] {
         // Half of kPolicyLimit, 512 KiB, keeps the document within a policy's own size, though
         // the helper reads it under the larger kManifestLimit.
         return DecodeAndValidate<Policy>(R"({"schema": 1, "supported": {}, "releases": {")" +
                                          std::string(kPolicyLimit / 2, 't') + R"(": {}}})");
       },
       "invalid release policy for \"tttt", 120},
      {"envelope key",
       [] {
         const std::string doc =
             R"({"serial": 1, ")" + std::string(kEnvelopeLimit / 2, 'e') + R"(": 1})";
         // The envelope is only decoded, under its own limit of 2 MiB. Its 1 MiB key fits, so the
         // refusal must come from the unknown name and not from the size.
         base::MemoryReader in(doc);
         Envelope e;
         auto s = Decode(in, kEnvelopeLimit, e);
         return s ? std::string("valid") : s.error().Text();
       },
       "unknown field \"eeee", 120},
  };
  for (const auto& c : cases) {
    std::string message = c.message();
    EXPECT_THAT(message, StartsWith(c.start)) << c.name << ": " << message.substr(0, 200);
    EXPECT_LE(message.size(), c.most) << c.name;
    EXPECT_THAT(message, HasSubstr("\"...")) << c.name;  // says that more was left out
  }
}

}  // namespace
}  // namespace release
