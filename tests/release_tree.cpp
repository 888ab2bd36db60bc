/*
 * Writes the tree a launcher updates from: blobs named by the SHA-256 of their content, a manifest
 * listing them, and a policy naming the manifest by its own digest. WriteRelease turns each
 * requested file into a blob and an entry, then hands the entries to WriteListing, which can also
 * be called alone. The digests dictate the order: blobs are hashed before the manifest can list
 * them, and the manifest is hashed before the policy can name it.
 */
#include "tests/release_tree.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/fs/hash.h"

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;

std::string Hex(const unsigned char* bytes, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0xAF becomes "af".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Pseudo-random bytes (xorshift64*): incompressible, cheap, and the same for the same seed.
void Fill(std::uint64_t& state, char* out, std::size_t n) {
  // Each step yields eight bytes, lowest byte first, and a final partial step drops the rest. With
  // n = 10, the second step writes two bytes. The state must not be zero, since the shifts would
  // keep it zero forever.
  for (std::size_t i = 0; i < n; i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    std::uint64_t v = state * 0x2545F4914F6CDD1DULL;
    for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
}

// Streams generated content into blobs/, named by its digest once known.
base::Result<std::string> WriteGenerated(const stdfs::path& blobs, std::int64_t size,
                                         std::uint64_t seed) {
  // The digest is known only after the last byte, so the content starts under a fixed name; two
  // calls must not run in the same folder at once.
  const stdfs::path temporary = blobs / "generating";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string chunk(1 << 20, '\0');
  // Adding 1 gives seed 0 the state 1 instead of a zero state.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::int64_t left = size; left > 0;) {
    // The chunk size is a multiple of 8, so splitting the content into chunks does not change the
    // byte sequence.
    std::size_t n =
        static_cast<std::size_t>(std::min(left, static_cast<std::int64_t>(chunk.size())));
    Fill(state, chunk.data(), n);
    EVP_DigestUpdate(ctx.get(), chunk.data(), n);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= static_cast<std::int64_t>(n);
  }
  out.close();
  // Checked after close, so that a failure while flushing the last buffered bytes is noticed too.
  if (!out) return base::Fail("cannot write " + temporary.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex = Hex(digest, length);
  stdfs::rename(temporary, blobs / hex);
  return hex;
}

// Makes a JSON string, escaping only quotes and backslashes; the text must hold no control
// characters.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

base::Result<std::vector<release::File>> WriteRelease(const std::string& root,
                                                      const std::string& version,
                                                      const std::vector<ReleaseFile>& files) {
  const stdfs::path base = root;
  stdfs::create_directories(base / "blobs");
  stdfs::create_directories(base / "manifests");
  // Generated content is written once per (size, seed), which is how tests make files that
  // share content: the release then carries one blob for all of them.
  std::map<std::pair<std::int64_t, std::uint64_t>, std::string> generated;
  std::vector<release::File> entries;
  for (const ReleaseFile& f : files) {
    release::File e{f.path, "", 0, f.executable};
    // Given content wins over `size`, and an empty file with size 0 is a real empty blob, not a
    // generated one.
    if (!f.content.empty() || f.size == 0) {
      e.SHA256 = fs::HashBytes(f.content);
      e.Size = static_cast<std::int64_t>(f.content.size());
      std::ofstream(base / "blobs" / e.SHA256.str(), std::ios::binary) << f.content;
    } else {
      auto key = std::pair(f.size, f.seed);
      if (!generated.contains(key)) {
        auto digest = WriteGenerated(base / "blobs", f.size, f.seed);
        if (!digest) return std::unexpected(digest.error());
        generated[key] = *digest;
      }
      e.SHA256 = generated[key];
      e.Size = f.size;
    }
    entries.push_back(std::move(e));
  }
  RETURN_IF_ERROR(WriteListing(root, version, entries));
  return entries;
}

base::Result<std::int64_t> WriteListing(const std::string& root, const std::string& version,
                                        const std::vector<release::File>& entries) {
  const stdfs::path base = root;
  std::error_code ec;
  // WriteRelease has already made this folder, but a direct caller may not have.
  stdfs::create_directories(base / "manifests", ec);
  if (ec) return base::Fail("cannot make " + (base / "manifests").string() + ": " + ec.message());
  // The documents are written by hand rather than by the program's own encoder, so that a fault
  // there cannot hide a matching fault in decoding.
  std::string manifest =
      "{\"schema\":1,\"version\":" + Quoted(version) + ",\"target\":\"darwin-amd64\",\"files\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // The comma goes before every entry but the first, and "executable" is written only when true.
    manifest += (i ? "," : "") + std::string("{\"path\":") + Quoted(e.Path.view()) +
                ",\"sha256\":\"" + e.SHA256 + "\",\"size\":" + std::to_string(e.Size) +
                (e.Executable ? ",\"executable\":true}" : "}");
  }
  manifest += "]}";
  // The digest covers exactly the bytes written below, so the manifest must not change after this
  // point.
  const std::string digest = fs::HashBytes(manifest);
  std::ofstream(base / "manifests" / (digest + ".json"), std::ios::binary) << manifest;
  std::ofstream(base / "policy.json", std::ios::binary)
      << "{\"schema\":1,\"releases\":{\"darwin-amd64\":{\"version\":" << Quoted(version)
      << ",\"manifest\":\"manifests/" << digest << ".json\",\"sha256\":\"" << digest
      << "\"}},\"supported\":{\"darwin-amd64\":[" << Quoted(version) << "]},\"messages\":[]}";
  return static_cast<std::int64_t>(manifest.size());
}

}  // namespace testsupport
