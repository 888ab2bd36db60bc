/*
 * Writes policies, manifests and envelopes as compact JSON, built up in memory. Each Encode owns a
 * buffer and a writer, passes the writer to the helpers and copies the finished text out. The
 * helpers append at the writer's current place, so the order of calls is the order of the output,
 * and each key must be followed by exactly one value.
 */
#include "cmd/launcher-publish/encode.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "internal/release/base64.h"

namespace publisher {
namespace {

using release::File;
using release::Manifest;
using release::Policy;
using release::Release;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along because a view need not end in a null character.
void Text(Writer& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// Only client_version depends on its content; the other keys are written even when their strings
// are empty.
void Write(Writer& w, const Release& r) {
  w.StartObject();
  if (!r.ClientVersion.empty()) {
    w.Key("client_version");
    Text(w, r.ClientVersion);
  }
  w.Key("version");
  Text(w, r.Version);
  w.Key("manifest");
  Text(w, r.Manifest);
  w.Key("sha256");
  Text(w, r.SHA256);
  w.EndObject();
}

void Write(Writer& w, const File& f) {
  w.StartObject();
  w.Key("path");
  Text(w, f.Path.view());
  w.Key("sha256");
  Text(w, f.SHA256);
  w.Key("size");
  w.Int64(f.Size);
  // The key appears only with the value true, so a file that is not executable simply lacks it.
  if (f.Executable) {
    w.Key("executable");
    w.Bool(true);
  }
  w.EndObject();
}

// Copies the text, since the buffer is a local of the calling Encode and dies with it.
std::string Finish(const rapidjson::StringBuffer& buffer) {
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string Encode(const Policy& p) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("schema");
  w.Int64(p.Schema);
  w.Key("releases");
  // Unset and empty stay distinct: no map gives null, while a map without entries gives {}.
  if (p.Releases) {
    w.StartObject();
    for (const auto& [target, release] : *p.Releases) {
      w.Key(target.data(), static_cast<rapidjson::SizeType>(target.size()));
      Write(w, release);
    }
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("supported");
  if (p.Supported) {
    w.StartObject();
    for (const auto& [target, versions] : *p.Supported) {
      w.Key(target.data(), static_cast<rapidjson::SizeType>(target.size()));
      w.StartArray();
      // A target without versions still keeps its key, with an empty array.
      for (const auto& v : versions) Text(w, v);
      w.EndArray();
    }
    w.EndObject();
  } else {
    w.Null();
  }
  if (!p.Messages.empty()) {
    w.Key("messages");
    w.StartArray();
    for (const auto& m : p.Messages) Text(w, m);
    w.EndArray();
  }
  w.EndObject();
  return Finish(buffer);
}

std::string Encode(const Manifest& m) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  if (!m.ClientVersion.empty()) {
    w.Key("client_version");
    Text(w, m.ClientVersion);
  }
  w.Key("schema");
  w.Int64(m.Schema);
  w.Key("version");
  Text(w, m.Version);
  w.Key("target");
  Text(w, m.Target);
  w.Key("files");
  w.StartArray();
  // Files come out in the order the manifest holds them; nothing is sorted here.
  for (const auto& f : m.Files) Write(w, f);
  w.EndArray();
  w.EndObject();
  return Finish(buffer);
}

std::string Encode(const release::Envelope& e) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("serial");
  w.Int64(e.Serial);
  if (!e.Expires.empty()) {
    w.Key("expires");
    Text(w, e.Expires);
  }
  w.Key("policy");
  // The policy goes in as a base64 string, not as nested JSON, so its exact bytes can be recovered
  // whatever their spacing or key order.
  Text(w, release::EncodeBase64(e.Policy));
  w.Key("channel");
  Text(w, e.Channel);
  w.Key("signatures");
  w.StartArray();
  for (const auto& s : e.Signatures) {
    w.StartObject();
    w.Key("key");
    // Key and signature are encoded too, because arbitrary bytes need not be valid text in a JSON
    // string.
    Text(w, release::EncodeBase64(s.Key));
    w.Key("sig");
    Text(w, release::EncodeBase64(s.Sig));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace publisher
