/*
 * Feeds JSON text to the policy and manifest decoders and checks the message and the record that
 * come out. Most tests walk a table of documents, turn the returned status into plain text and
 * compare it whole, so the wording of errors is pinned as well as the verdict. Documents reach the
 * streaming decoder through an in-memory reader that can split reads, fail at a chosen byte and
 * record how far it was asked to read. The last tests take the streamed result as the reference,
 * and require decoding in place to give the same message and record.
 */
#include "internal/release/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace release {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sixty-four hex digits, the length of a SHA-256 written out. The decoding tests need it only to
// come through unchanged; it is not the hash of anything here.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Serves bytes in chunks of at most `chunk`, remembers how far into the data it was ever asked
// to read, and fails with EIO once `fail_at` bytes have been served.
class TestReader : public base::Reader {
 public:
  // By default a read may serve up to 1 MiB and no failure comes, since pos_ cannot reach npos.
  explicit TestReader(std::string data, std::size_t chunk = 1 << 20,
                      std::size_t fail_at = std::string::npos)
      : data_(std::move(data)), chunk_(chunk), fail_at_(fail_at) {}

  // Returns 0 once the data is used up, which is how the decoder learns of the end. With 37 bytes
  // of data, a large chunk and fail_at 10, the first call serves 10 bytes and the second fails.
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    // Counts what was asked for, not what was served, and does so before any return. A request
    // that goes too far therefore shows even when the data is short or the read fails.
    furthest_request_ = std::max(furthest_request_, pos_ + buffer.size());
    if (pos_ >= fail_at_) return base::FailErrno(EIO);
    // Stopping at fail_at_ as well means a read that would cross it delivers the good bytes first;
    // the error then comes from the next call, with nothing lost.
    std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_, fail_at_ - pos_});
    std::copy_n(data_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }
  std::size_t FurthestRequest() const { return furthest_request_; }

 private:
  std::string data_;
  // A chunk_ of 0 would make Read return 0 straight away, like an empty document, so tests pass at
  // least 1.
  std::size_t chunk_, fail_at_;
  std::size_t pos_ = 0;
  std::size_t furthest_request_ = 0;
};

// Success becomes "ok", so one expected string in a table covers both outcomes.
std::string Message(const base::Status& s) { return s ? "ok" : s.error().Text(); }

// Every policy decoded through here also has its read bound checked. A negative limit is clamped:
// -5 gives -4, then 0, so not one byte may be requested. `chunk` changes only how the bytes
// arrive, never what the result should be.
base::Status DecodePolicy(const std::string& json, std::int64_t limit, Policy& out,
                          std::size_t chunk = 1 << 20) {
  TestReader r(json, chunk);
  auto s = Decode(r, limit, out);
  // Whatever happened, nothing past limit + 1 bytes was asked for.
  EXPECT_LE(r.FurthestRequest(), static_cast<std::size_t>(std::max<std::int64_t>(limit + 1, 0)))
      << json.substr(0, 80);
  return s;
}

std::string PolicyJson() {
  return R"({"schema": 1,
  "releases": {"darwin-amd64": {"client_version": "7", "version": "1.2",
     "manifest": "manifests/)" +
         kDigest + R"(.json", "sha256": ")" + kDigest + R"("}},
  "supported": {"darwin-amd64": ["1.1", "7"], "linux-arm": []},
  "messages": ["hello", "¡hola! \u00e9\n"]})";
}

TEST(Decode, PolicyFields) {
  Policy p;
  ASSERT_EQ(Message(DecodePolicy(PolicyJson(), 1 << 20, p)), "ok");
  EXPECT_EQ(p.Schema, 1);
  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(p.Releases.has_value());
  ASSERT_EQ(p.Releases->size(), 1u);
  const Release& r = p.Releases->at("darwin-amd64");
  EXPECT_EQ(r.ClientVersion, "7");
  EXPECT_EQ(r.Version, "1.2");
  EXPECT_EQ(r.Manifest, "manifests/" + kDigest + ".json");
  EXPECT_EQ(r.SHA256, kDigest);
  ASSERT_TRUE(p.Supported.has_value());
  EXPECT_EQ(p.Supported->at("darwin-amd64"), (std::vector<std::string>{"1.1", "7"}));
  // An empty list still creates its key, which differs from a target that is not listed.
  EXPECT_TRUE(p.Supported->at("linux-arm").empty());
  EXPECT_EQ(p.Messages, (std::vector<std::string>{"hello", "¡hola! é\n"}));
}

TEST(Decode, ManifestFields) {
  // The keys stand in another order than the checks below, as order carries no meaning. The second
  // entry leaves out "executable", which must then read as false.
  std::string json = R"({"client_version": "7", "schema": 1, "version": "1.2",
    "target": "darwin-amd64", "files": [
      {"path": "quarrowen-client", "sha256": ")" +
                     kDigest + R"(", "size": 123, "executable": true},
      {"path": "data/a.pak", "sha256": ")" +
                     kDigest + R"(", "size": 0},
      null]})";
  Manifest m;
  TestReader r(json);
  ASSERT_EQ(Message(Decode(r, 1 << 20, m)), "ok");
  EXPECT_EQ(m.ClientVersion, "7");
  EXPECT_EQ(m.Schema, 1);
  EXPECT_EQ(m.Version, "1.2");
  EXPECT_EQ(m.Target, "darwin-amd64");
  ASSERT_EQ(m.Files.size(), 3u);
  EXPECT_EQ(m.Files[0].Path, "quarrowen-client");
  EXPECT_EQ(m.Files[0].SHA256, kDigest);
  EXPECT_EQ(m.Files[0].Size, 123);
  EXPECT_TRUE(m.Files[0].Executable);
  EXPECT_EQ(m.Files[1].Path, "data/a.pak");
  EXPECT_FALSE(m.Files[1].Executable);
  EXPECT_EQ(m.Files[2].Path, "");  // a null entry is an empty one
}

// Each document is decoded as a policy and must give the message (or "ok").
TEST(Decode, PolicyMapping) {
  // Field names match in any letter case but are not trimmed, so "schema " is unknown. The keys
  // inside "releases" and "supported" are data, and any text will do. An integer is judged by how
  // it is written: 1.0 and 1e0 are refused though their value is whole. The four long numbers are
  // the two ends of the signed 64-bit range and their neighbours just outside.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"Schema": 1, "RELEASES": {}, "Supported": {}})", "ok"},
      {R"({"\u017fchema": 1})", "ok"},  // long s folds to "s"
      {R"({"schemas": 1})", "unknown field \"schemas\" in policy"},
      {R"({"schema ": 1})", "unknown field \"schema \" in policy"},
      {R"({"releases": {"x": {"version": "1", "extra": 1}}})",
       "unknown field \"extra\" in release entry"},
      {R"({"releases": {"x": {"Client_Version": "1", "SHA256": "a"}}})", "ok"},
      {R"({"releases": {"any text at all \u0001": {}}})", "ok"},
      {R"({"schema": "1"})", "cannot decode JSON string into \"schema\" of policy"},
      {R"({"schema": 1.0})",
       "cannot decode JSON number into \"schema\" of policy: "
       "not an integer within the signed 64-bit range"},
      {R"({"schema": 1e0})",
       "cannot decode JSON number into \"schema\" of policy: "
       "not an integer within the signed 64-bit range"},
      {R"({"schema": 9223372036854775807})", "ok"},
      {R"({"schema": -9223372036854775808})", "ok"},
      {R"({"schema": 9223372036854775808})",
       "cannot decode JSON number into \"schema\" of "
       "policy: not an integer within the signed 64-bit range"},
      {R"({"schema": -9223372036854775809})",
       "cannot decode JSON number into \"schema\" of "
       "policy: not an integer within the signed 64-bit range"},
      {R"({"schema": true})", "cannot decode JSON boolean into \"schema\" of policy"},
      {R"({"releases": []})", "cannot decode JSON array into \"releases\" of policy"},
      {R"({"supported": {"x": "1.0"}})", "cannot decode JSON string into supported version list"},
      {R"({"supported": {"x": [1]}})", "cannot decode JSON number into supported version"},
      {R"({"messages": ["a", {}]})", "cannot decode JSON object into message"},
      {R"({"messages": "a"})", "cannot decode JSON string into \"messages\" of policy"},
      {R"(["schema"])", "cannot decode JSON array into policy"},
      {R"("policy")", "cannot decode JSON string into policy"},
      {R"({"schema": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
       "cannot decode JSON array into \"schema\" of policy"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, since a failed decoding may leave its record partly filled.
    Policy p;
    EXPECT_EQ(Message(DecodePolicy(c.json, 1 << 20, p)), c.want) << c.json;
  }
}

TEST(Decode, ManifestUnknownKeysAtEveryDepth) {
  // Names are looked up for the record at hand: "releases" is a field of a policy, yet unknown in
  // a manifest. The message names the innermost record, here the file entry, rather than the whole
  // document.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"files": [{"path": "a", "mode": 1}]})", "unknown field \"mode\" in file entry"},
      {R"({"target": "x", "releases": {}})", "unknown field \"releases\" in manifest"},
      {R"({"files": [{"Path": "a", "SIZE": 3, "Executable": false}]})", "ok"},
      {R"({"files": [{"size": 1.5}]})",
       "cannot decode JSON number into \"size\" of file entry: "
       "not an integer within the signed 64-bit range"},
      {R"({"files": [{"executable": "true"}]})",
       "cannot decode JSON string into \"executable\" of file entry"},
      {R"({"files": {}})", "cannot decode JSON object into \"files\" of manifest"},
      {R"({"files": [[]]})", "cannot decode JSON array into file entry"},
  };
  for (const auto& c : cases) {
    Manifest m;
    TestReader r(c.json);
    EXPECT_EQ(Message(Decode(r, 1 << 20, m)), c.want) << c.json;
  }
}

TEST(Decode, AbsentEmptyAndNull) {
  Policy p;
  // Null reads the same as a missing key: both leave the optional without a value.
  ASSERT_TRUE(DecodePolicy(R"({"schema": 1, "releases": null})", 100, p));
  EXPECT_FALSE(p.Releases.has_value());
  EXPECT_FALSE(p.Supported.has_value());
  EXPECT_TRUE(p.Messages.empty());

  Policy q;
  // An empty object does give the optional a value. Callers can so tell "lists nothing" from "says
  // nothing", a difference the plain message list does not have.
  ASSERT_TRUE(DecodePolicy(R"({"releases": {}, "supported": {}, "messages": null})", 100, q));
  EXPECT_TRUE(q.Releases.has_value() && q.Releases->empty());
  EXPECT_TRUE(q.Supported.has_value() && q.Supported->empty());

  // A later key replaces the earlier value whole, null included.
  Policy r;
  // "releases" and "Releases" are one key, so the null clears the object before it. The second
  // message list replaces the first instead of adding to it.
  ASSERT_TRUE(DecodePolicy(R"({"releases": {"a": {}}, "Releases": null, "schema": 2,
                              "schema": 1, "messages": ["x"], "messages": ["y"]})",
                           1000, r));
  EXPECT_FALSE(r.Releases.has_value());
  EXPECT_EQ(r.Schema, 1);
  EXPECT_EQ(r.Messages, std::vector<std::string>{"y"});
}

TEST(Decode, LimitBoundaries) {
  // Thirteen bytes, and the decoder reads up to limit + 1. With limit 12 it sees all 13, parses
  // the value and finds that it ends past the limit: oversize. With limit 11 it sees 12, the
  // closing brace is missing, and the input seems to end early. With limit 13 it sees one byte
  // more: an "x" there is refused, but a blank passes, and the garbage behind the blank is never
  // read.
  const std::string doc = R"({"schema": 1})";
  const auto n = static_cast<std::int64_t>(doc.size());
  struct Case {
    std::string name;
    std::string json;
    std::int64_t limit;
    std::string want;
  } cases[] = {
      {"ends at the limit", doc, n, "ok"},
      {"white space after", doc + " \n\t\r ", n + 10, "ok"},
      {"line break and object after", doc + "\n{}", n + 10, "oversize or trailing JSON"},
      {"second value right after", doc + "1", n + 10, "oversize or trailing JSON"},
      {"stray byte", doc + " }", n + 10, "oversize or trailing JSON"},
      {"partial value", doc + " {\"a\"", n + 10, "oversize or trailing JSON"},
      {"NUL byte after", doc + std::string(1, '\0'), n + 10, "oversize or trailing JSON"},
      {"ends one past the limit", doc, n - 1, "oversize or trailing JSON"},
      {"leading white space counts", "  " + doc, n + 1, "oversize or trailing JSON"},
      {"longer than limit + 1", doc, n - 2, "unexpected end of JSON input"},
      {"anything after one blank past the limit", doc + " garbage{", n, "ok"},
      {"anything right at the limit + 1", doc + "x", n, "oversize or trailing JSON"},
      {"empty stream", "", 100, "unexpected end of JSON input"},
      {"only white space", "  \n ", 100, "unexpected end of JSON input"},
      {"negative limit", doc, -5, "unexpected end of JSON input"},
      {"zero limit", doc, 0, "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    // The verdict must not depend on where reads split the document, so each case runs byte by
    // byte, in threes and in one piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      Policy p;
      EXPECT_EQ(Message(DecodePolicy(c.json, c.limit, p, chunk)), c.want)
          << c.name << ", chunk " << chunk;
    }
  }
}

TEST(Decode, OversizeIsAPlainMessage) {
  Policy p;
  auto s = DecodePolicy("{} {}", 100, p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "oversize or trailing JSON");
  // The error stands alone and wraps no other.
  EXPECT_EQ(s.error().Cause(), nullptr);
}

TEST(Decode, LargeDocumentAtTheLimit) {
  // Many buffers' worth of document, so the bound is met far from the first read.
  std::string json = R"({"messages": [)";
  for (int i = 0; i < 20'000; ++i)
    json += std::string(i ? "," : "") + "\"message number " + std::to_string(i) + "\"";
  json += "]}";
  const auto n = static_cast<std::int64_t>(json.size());
  Policy p;
  ASSERT_EQ(Message(DecodePolicy(json, n, p)), "ok");
  // Checked before the calls below, which decode into the same record again.
  EXPECT_EQ(p.Messages.size(), 20'000u);
  EXPECT_EQ(p.Messages.back(), "message number 19999");
  EXPECT_EQ(Message(DecodePolicy(json, n - 1, p)), "oversize or trailing JSON");
  EXPECT_EQ(Message(DecodePolicy(json, n - 2, p)), "unexpected end of JSON input");
  // The limit covers all n + 3 bytes, so only the second value can be the reason for the refusal.
  EXPECT_EQ(Message(DecodePolicy(json + "\n{}", n + 3, p)), "oversize or trailing JSON");
}

// A list of files longer than any valid manifest keeps one entry past the most a valid one lists,
// so validation still refuses it, but no more: memory stays bounded whatever the document. The
// entries past that are still decoded, so their faults still fail the decoding.
TEST(Decode, FilesPastTheMostValidAreDecodedAndDropped) {
  const std::string entry = R"({"path": "a", "sha256": ")" + kDigest + R"(", "size": 1})";
  // Writes n copies of `element`, each with its comma, then `last`, so the array holds n + 1
  // entries. Putting the faulty entry last places it well past the point where entries stop being
  // kept.
  auto manifest = [](const std::string& element, std::size_t n, const std::string& last) {
    std::string json = R"({"schema": 1, "files": [)";
    for (std::size_t i = 0; i < n; ++i) json += element + ",";
    return json + last + "]}";
  };
  struct Case {
    std::string name;
    std::string json;
    std::string want;
  } cases[] = {
      {"objects", manifest("{}", 300'000, entry), "ok"},
      {"nulls", manifest("null", 300'000, "null"), "ok"},
      {"full entries", manifest(entry, 250'000, entry), "ok"},
      {"unknown key past the most kept", manifest("{}", 250'000, R"({"paht": "a"})"),
       "unknown field \"paht\" in file entry"},
      {"wrong type past the most kept", manifest("{}", 250'000, R"({"size": "1"})"),
       "cannot decode JSON string into \"size\" of file entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m;
    TestReader r(c.json);
    // The limit is 32 MiB, and the largest document here, 250,001 entries of about 103 bytes,
    // takes roughly 26 MB. Size is thus never what decides.
    ASSERT_EQ(Message(Decode(r, 32 << 20, m)), c.want);
    if (c.want == "ok") {
      // The most a valid manifest lists is 200,000, plus the one that gives the excess away,
      // whether 250,001 or 300,001 entries were sent.
      EXPECT_EQ(m.Files.size(), 200'001u);
      EXPECT_EQ(m.Schema, 1);
    }
  }
}

TEST(Decode, SyntaxErrors) {
  // Offsets count from 0 and point at the byte that was refused: in the first case 13 bytes are
  // fine and the brace at 13 is not. Bad UTF-8 has no offset, because the handler reports it and
  // not the parser. In 01 the zero is already a whole number, so the complaint is about the 1
  // after it. The NUL case gives its length, 14, as the text would otherwise end at the NUL.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"schema": 1,})", "invalid JSON at offset 13: object member name expected"},
      {R"({"schema" 1})", "invalid JSON at offset 10: colon expected after member name"},
      {R"({"messages": ["a" "b"]})",
       "invalid JSON at offset 18: comma or ']' expected after "
       "array element"},
      {R"({"messages": ["\x"]})",
       "invalid JSON at offset 15: invalid escape or control character in string"},
      {R"({"messages": ["\ud800"]})", "invalid JSON at offset 15: invalid surrogate escape"},
      {"{\"messages\": [\"a\tb\"]}",
       "invalid JSON at offset 16: invalid escape or control character in string"},
      {"{\"messages\": [\"\xff\"]}", "invalid UTF-8 in JSON string"},
      {"{\"messages\": [\"ok \xc3\xa9 \xc3\"]}", "invalid UTF-8 in JSON string"},  // truncated
      {"{\"messages\": [\"\xed\xa0\x80\"]}", "invalid UTF-8 in JSON string"},      // a surrogate
      {"{\"messages\": [\"\xc0\xaf\"]}", "invalid UTF-8 in JSON string"},          // overlong
      {"{\"schema\xff\": 1}", "invalid UTF-8 in JSON string"},
      {"{\"messages\": [\"0123456789 \xf0\x9f\x98\x80 long enough to cross words\"]}", "ok"},
      {std::string("{\"schema\": 1\0}", 14), "invalid JSON at offset 12: NUL byte"},
      {R"({"schema": tru})", "invalid JSON at offset 14: invalid value"},
      {R"({"schema": 01})",
       "invalid JSON at offset 12: comma or '}' expected after object "
       "member"},
      {R"({"messages": ["a")", "unexpected end of JSON input"},
      {R"({"schema": 1)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Policy p;
    EXPECT_EQ(Message(DecodePolicy(c.json, 1000, p)), c.want) << c.json;
  }
}

TEST(Decode, DeepNestingIsRefusedWithoutRecursingDeeply) {
  // Deep enough to overflow the stack if every level were entered.
  std::string deep(1'000'000, '[');
  Policy p;
  // The first bracket is refused, so the other 999,999 are never entered. The limit lies above the
  // document's length, so it plays no part.
  EXPECT_THAT(Message(DecodePolicy(deep, 2'000'000, p)), StartsWith("cannot decode JSON array"));
  Manifest m;
  // The same at depth: a path must be a string, so the first bracket after it ends the parse.
  TestReader r(R"({"files": [{"path": )" + deep);
  EXPECT_THAT(Message(Decode(r, 2'000'000, m)), StartsWith("cannot decode JSON array"));
}

TEST(Decode, ReadErrors) {
  const std::string doc = R"({"schema": 1, "messages": ["a", "b"]})";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
    Policy p;
    // Ten bytes end just after the colon, so the value is missing. The read error must win over
    // "unexpected end of JSON input", which a cut-off document would otherwise give.
    TestReader mid(doc, chunk, 10);
    auto s = Decode(mid, 1000, p);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(EIO)) << s.error().Text();  // passed up unchanged

    // After a complete value, a failing read is trailing trouble like any other.
    TestReader after(doc + "   ", chunk, doc.size() + 1);
    // The value is whole and one blank is served before the failure. Parsing itself has then
    // succeeded, so the read error is not what gets reported.
    EXPECT_EQ(Message(Decode(after, 1000, p)), "oversize or trailing JSON");
  }
}

TEST(Decode, UnknownKeyInMessageIsShortened) {
  Policy p;
  std::string key(10'000, 'k');
  std::string msg = Message(DecodePolicy("{\"" + key + "\": 1}", 1 << 20, p));
  EXPECT_THAT(msg, StartsWith("unknown field \"kkkk"));
  EXPECT_THAT(msg, HasSubstr("\"... in policy"));
  // The key alone has 10,000 bytes; the message must stay short whatever the document holds.
  EXPECT_LT(msg.size(), 200u);
}

// A manifest decoded in place, over the bytes it overwrites, must come out exactly as one
// decoded through a reader: the same message, and the same record.
std::string Decoded(const Manifest& m) {
  // Flattens the whole record into one string, so a single comparison covers every field and a
  // mismatch prints both sides.
  std::string out = std::to_string(m.Schema) + "|" + m.Version + "|" + m.Target + "|" +
                    m.ClientVersion + "|" + std::to_string(m.Files.size());
  for (const File& f : m.Files) {
    out += "|" + f.Path.str() + " " + f.SHA256.str() + " " + std::to_string(f.Size) +
           (f.Executable ? " x" : "");
  }
  return out;
}

void ExpectInPlaceAsStreamed(const std::string& json) {
  Manifest streamed;
  TestReader r(json, 7);  // reads that cut strings and escapes anywhere
  // In place, the limit is the document's size, so the streamed decoding gets the same limit;
  // otherwise the messages could differ.
  const std::string want = Message(Decode(r, static_cast<std::int64_t>(json.size()), streamed));
  Manifest inPlace;
  // A copy, because decoding in place overwrites its input and `json` must stay as it was.
  std::string bytes = json;
  EXPECT_EQ(Message(DecodeInPlace(bytes, inPlace)), want);
  // Compared after failures too: both ways must have filled the record equally far when they
  // stopped.
  EXPECT_EQ(Decoded(inPlace), Decoded(streamed));
}

TEST(Decode, InPlaceGivesWhatAReaderGives) {
  const std::string entry = R"({"path": "a", "sha256": ")" + kDigest + R"(", "size": 1})";
  const std::string cases[] = {
      // Escapes shorten a string, so that later bytes are moved down over the escapes.
      R"({"schema": 1, "version": "1.\u0032", "target": "dar\/win-amd64", "files": [
        {"path": "d\u00e9j\u00E0/\ud83d\ude00 f\"o\\o\tbar", "sha256": ")" +
          kDigest + R"(", "size": 12, "executable": true},
        {"path": "plain/after/escapes", "sha256": ")" +
          kDigest + R"(", "size": 0}]})",
      "{\"files\": [" + entry + "]}   \n\t",
      "{\"files\": [" + entry + "]} x",
      "{\"files\": [" + entry + "]}{}",
      std::string("{\"files\": [{\"path\": \"a") + '\0' + "b\"}]}",
      std::string("{\"files\": []}") + '\0',
      "{\"files\": [{\"path\": \"a\nb\"}]}",
      "{\"files\": [{\"path\": \"unterminated",
      "{\"files\": [{\"path\": \"bad \\x escape\"}]}",
      "{\"files\": [{\"path\": \"lone \\udc00 surrogate\"}]}",
      "{\"files\": [{\"path\": \"bad \xc3\x28 UTF-8\"}]}",
      "{\"files\": [{\"" + std::string(5000, 'k') + "\": 1}]}",
      "{\"files\": [{\"path\": \"" + std::string(100'000, 'p') + "\"}]}",
      R"({"files": [{"size": 1.5}]})",
      "",
      "   ",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    ExpectInPlaceAsStreamed(json);
  }
}

// The decoder tells how far it has passed; the bytes before that are not read again, so
// destroying them, as giving their pages back does, changes nothing.
TEST(Decode, InPlaceNeverReadsWhatItHasPassed) {
  std::string json = R"({"schema": 1, "version": "1.2", "target": "darwin-amd64", "files": [)";
  // Each path holds an escape, so text is being moved down all through the document and not only
  // near its start.
  for (int i = 0; i < 40'000; ++i) {
    json += std::string(i ? "," : "") + R"({"path": "dir/f\u00e9)" + std::to_string(i) +
            R"(", "sha256": ")" + kDigest + R"(", "size": )" + std::to_string(i) + "}";
  }
  json += "]}";
  ASSERT_GT(json.size(), 4u << 20);  // several steps of what is passed
  // The added "x" checks that the look at what follows the value still works once the bytes before
  // it are destroyed.
  for (const std::string& doc : {json, json + "x"}) {
    Manifest streamed;
    TestReader r(doc);
    const std::string want = Message(Decode(r, static_cast<std::int64_t>(doc.size()), streamed));
    Manifest inPlace;
    std::string bytes = doc;
    std::size_t told = 0, calls = 0;
    auto passed = [&](std::size_t offset) {
      // Offsets may repeat but never go back, since what lies before `told` is already gone.
      EXPECT_GE(offset, told);
      // Overwrites only the newly passed bytes, with a quote, which would upset the parse if it
      // were read. The string keeps its size and its buffer, so the decoder's view of it stays
      // valid.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(told),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset), '"');
      told = offset;
      ++calls;
    };
    EXPECT_EQ(Message(DecodeInPlace(bytes, inPlace, passed)), want);
    // The record is read after its source bytes were overwritten, so it must hold its own copies
    // of the passed strings.
    EXPECT_EQ(Decoded(inPlace), Decoded(streamed));
    // Without this the test would pass even if the callback never ran and nothing was destroyed.
    EXPECT_GE(calls, 4u);
  }
}

}  // namespace
}  // namespace release
