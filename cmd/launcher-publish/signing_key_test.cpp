#include "cmd/launcher-publish/signing_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "internal/release/base64.h"
#include "internal/release/ed25519.h"
#include "tests/files.h"

namespace publisher {

namespace {

using ::testing::HasSubstr;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032, section 7.1, test 2: a one-byte message.
const std::string kSeed =
    FromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const std::string kPublic =
    FromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kMessage = "\x72";
const std::string kSignature = FromHex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

TEST(Ed25519, SignsAndVerifiesTheStandardVector) {
  auto key = SigningKey::FromSeed(kSeed);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(key->PublicKey(), kPublic);
  EXPECT_EQ(key->Sign(kMessage), kSignature);
  EXPECT_TRUE(release::VerifyEd25519(kPublic, kMessage, kSignature));
}

TEST(Ed25519, VerificationRefusesAnythingElse) {
  std::string otherKey = SigningKey::FromSeed(std::string(32, '\1'))->PublicKey();
  std::string flipped = kSignature;
  flipped[10] ^= 1;
  struct Case {
    const char* name;
    std::string key, message, signature;
  } cases[] = {
      {"another message", kPublic, "\x73", kSignature},
      {"a longer message", kPublic, kMessage + '\0', kSignature},
      {"another key", otherKey, kMessage, kSignature},
      {"a changed signature", kPublic, kMessage, flipped},
      {"a short key", kPublic.substr(1), kMessage, kSignature},
      {"a short signature", kPublic, kMessage, kSignature.substr(0, 63)},
      {"a long signature", kPublic, kMessage, kSignature + '\0'},
      {"no key", "", kMessage, kSignature},
      // Not the encoding of any curve point: refused, not accepted and not a crash.
      {"not a point", std::string(31, '\xff') + '\x7f', kMessage, kSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(release::VerifyEd25519(c.key, c.message, c.signature));
  }
  EXPECT_FALSE(SigningKey::FromSeed(kSeed.substr(1)));
}

TEST(Ed25519, LoadsTheKeysTheOpensslToolMakes) {
  TempDir dir;
  const std::string pem = dir.Path() + "/signing.pem";
  ASSERT_EQ(Shell("openssl genpkey -algorithm ed25519 -out " + pem), 0);
  auto key = SigningKey::Load(pem);
  ASSERT_TRUE(key) << key.error().Text();
  // The tool's view of the public key: the last 32 bytes of its DER form.
  ASSERT_EQ(
      Shell("openssl pkey -in " + pem + " -pubout -outform DER -out " + dir.Path() + "/pub.der"),
      0);
  std::string der = ReadAll(dir.Path() + "/pub.der");
  ASSERT_GE(der.size(), 32u);
  EXPECT_EQ(key->PublicKey(), der.substr(der.size() - 32));
  auto sig = key->Sign("release");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(release::VerifyEd25519(key->PublicKey(), "release", *sig));
}

TEST(Ed25519, RefusesWhatIsNotAPlainEd25519PrivateKey) {
  TempDir dir;
  const std::string& d = dir.Path();
  ASSERT_EQ(Shell("openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:secret -out " + d +
                  "/encrypted.pem"),
            0);
  ASSERT_EQ(Shell("openssl genpkey -algorithm x25519 -out " + d + "/x25519.pem"), 0);
  ASSERT_EQ(Shell("openssl genpkey -algorithm ed25519 -out " + d + "/k.pem && openssl pkey -in " +
                  d + "/k.pem -pubout -out " + d + "/public.pem"),
            0);
  WriteFile(d + "/garbage.pem",
            "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
  WriteFile(d + "/huge.pem", std::string(1 << 20, 'A'));
  for (const char* name :
       {"encrypted.pem", "x25519.pem", "public.pem", "garbage.pem", "huge.pem"}) {
    SCOPED_TRACE(name);
    auto key = SigningKey::Load(d + "/" + name);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Text(), d + "/" + name + ": not an Ed25519 private key in PEM");
  }
  auto missing = SigningKey::Load(d + "/missing.pem");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), HasSubstr(d + "/missing.pem: "));
  EXPECT_TRUE(missing.error().Is(ENOENT));
}

TEST(Ed25519, SavesANewOwnerOnlyFileThatBothReadBack) {
  TempDir dir;
  const std::string pem = dir.Path() + "/new.pem";
  auto key = SigningKey::Generate();
  ASSERT_TRUE(key);
  mode_t old = ::umask(0);  // exactly 0600 even when the mask would allow more
  auto saved = key->Save(pem);
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(pem.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto loaded = SigningKey::Load(pem);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->PublicKey(), key->PublicKey());
  EXPECT_EQ(Shell("openssl pkey -in " + pem + " -noout"), 0);

  // An existing file, a key above all, is never replaced.
  auto again = SigningKey::Generate()->Save(pem);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(EEXIST));
  EXPECT_EQ(SigningKey::Load(pem)->PublicKey(), key->PublicKey());
  // Two keys drawn afresh differ.
  EXPECT_NE(SigningKey::Generate()->PublicKey(), key->PublicKey());
}

}  // namespace
}  // namespace publisher
