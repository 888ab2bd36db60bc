/*
 * Drives PublishRelease against throwaway folders and reads back what it wrote. A test edits the
 * build folder, publishes a version, then decodes the tree's policy to find that release's
 * manifest. Files stay in the build folder between publishes, so a test rewrites just what should
 * differ in the next version.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cmd/launcher-publish/publish_release.h"
#include "internal/base/io.h"
#include "internal/release/decode.h"
#include "tests/files.h"

namespace publisher {

// A build folder and a tree beside it in a temporary directory, for the publisher's tests.
class TreeFixture {
 public:
  TreeFixture() : build_(tmp_.Path() + "/build"), tree_(tmp_.Path() + "/tree") {
    Write("quarrowen-client", "#!/bin/sh\n", 0755);
  }

  // The explicit chmod gives the file exactly `mode`, whatever the process umask is.
  void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    testsupport::WriteFile(build_ + "/" + path, content);
    ::chmod((build_ + "/" + path).c_str(), mode);
  }
  // A path that does not exist is no error here, as std::filesystem::remove just returns false.
  void Remove(const std::string& path) { std::filesystem::remove(build_ + "/" + path); }

  PublishRequest Request(const std::string& version) const {
    PublishRequest r;
    r.from = build_;
    r.to = tree_;
    r.version = version;
    r.target = "darwin-amd64";
    return r;
  }
  // The lines reported while publishing are dropped with the local collector; callers get the
  // status alone.
  base::Status Publish(const std::string& version) {
    LineCollector out;
    return PublishRelease(Request(version), out);
  }

  release::Policy Policy() const {
    release::Policy policy;
    std::string bytes = testsupport::ReadAll(tree_ + "/policy.json");
    base::MemoryReader in(bytes);
    (void)release::Decode(in, release::kPolicyLimit, policy);
    return policy;
  }
  // The tree-relative path of the manifest the policy names for darwin-amd64.
  std::string CurrentManifest() const { return Policy().Releases->at("darwin-amd64").Manifest; }
  release::Manifest ManifestAt(const std::string& relative) const {
    release::Manifest manifest;
    std::string bytes = testsupport::ReadAll(tree_ + "/" + relative);
    base::MemoryReader in(bytes);
    (void)release::Decode(in, release::kManifestLimit, manifest);
    return manifest;
  }

  const std::string& Build() const { return build_; }
  const std::string& Tree() const { return tree_; }

 private:
  // Must stay declared before the two strings, as members initialise in declaration order and both
  // paths start from tmp_.Path().
  testsupport::TempDir tmp_;
  std::string build_, tree_;
};

}  // namespace publisher
