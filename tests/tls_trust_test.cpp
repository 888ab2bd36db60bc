/*
 * Checks which certificates HttpClient trusts by fetching a small file from a local nginx under
 * different values of SSL_CERT_FILE and SSL_CERT_DIR. The fixture starts a server for each test
 * and Fetch builds a new client on each call. The variables must therefore be set before Fetch is
 * called, and stay set until it returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/net/http.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"

namespace net {
namespace {

using testing::HasSubstr;

// Sets an environment variable for one scope; the client reads it when it is built.
class ScopedEnv {
 public:
  // An empty value removes the variable instead of setting it to nothing. The old value is copied
  // first, because setenv and unsetenv may invalidate what getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives an empty string when the command cannot be started or prints nothing. Trailing newlines
// go, so that the result can form part of a file name.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class TlsTrust : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Path();
    std::filesystem::create_directories(root_ + "/www");
    std::ofstream(root_ + "/www/hello.txt") << "hello";
    auto nginx = testsupport::Nginx::Start({root_ + "/www", ""});
    ASSERT_TRUE(nginx) << nginx.error().Text();
    nginx_ = std::move(*nginx);
  }
  void TearDown() override { nginx_.reset(); }

  base::Result<std::string> Fetch() {
    HttpClient client;
    auto resp = client.Get(base::Context::Background(), nginx_->URL() + "/hello.txt", {});
    if (!resp) return std::unexpected(resp.error());
    // One read into 16 bytes is enough for the five of "hello".
    std::string body(16, '\0');
    auto n = (*resp)->Read(body);
    if (!n) return std::unexpected(n.error());
    body.resize(*n);
    return body;
  }

  testsupport::TempDir tmp_;
  std::string root_;
  std::unique_ptr<testsupport::Nginx> nginx_;
};

// The fixture's authority is not in the system store, so the handshake has to fail.
TEST_F(TlsTrust, VerifiesAgainstTheSystemStoreByDefault) {
  ScopedEnv file("SSL_CERT_FILE", "");
  ScopedEnv dir("SSL_CERT_DIR", "");
  auto body = Fetch();
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().Text(), HasSubstr("certificate"));
}

TEST_F(TlsTrust, TrustsTheFileNamedBySslCertFile) {
  ScopedEnv file("SSL_CERT_FILE", nginx_->CAFile());
  ScopedEnv dir("SSL_CERT_DIR", "");
  auto body = Fetch();
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "hello");
}

TEST_F(TlsTrust, TrustsTheDirectoryNamedBySslCertDir) {
  // A certificate directory is looked up by subject hash, as the platform's tools arrange it.
  std::string certs = root_ + "/certs";
  std::filesystem::create_directories(certs);
  std::string hash = Output("openssl x509 -hash -noout -in '" + nginx_->CAFile() + "'");
  ASSERT_FALSE(hash.empty());
  // OpenSSL looks for the subject hash with a number after it, counting from 0 for certificates
  // that share a hash.
  std::filesystem::copy_file(nginx_->CAFile(), certs + "/" + hash + ".0");
  ScopedEnv file("SSL_CERT_FILE", "");
  // Several directories may be listed, as OpenSSL allows.
  ScopedEnv dir("SSL_CERT_DIR", root_ + "/missing:" + certs);
  auto body = Fetch();
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "hello");
}

}  // namespace
}  // namespace net
