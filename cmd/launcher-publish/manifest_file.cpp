/*
 * Opens, decodes and validates one manifest, stopping at the first step that fails, so a caller
 * gets either a manifest that passed them all or an error carrying the path.
 */
#include "cmd/launcher-publish/manifest_file.h"

#include "internal/base/io.h"
#include "internal/fs/regular_file.h"
#include "internal/release/decode.h"
#include "internal/release/validate.h"

namespace publisher {

base::Result<release::Manifest> ReadManifestFile(const std::string& path) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return base::FailWrap("open " + path, fd.error());
  base::FdReader in(fd->Get());
  release::Manifest manifest;
  if (auto decoded = release::Decode(in, release::kManifestLimit, manifest); !decoded) {
    return base::FailWrap(path, decoded.error());
  }
  if (auto valid = release::Validate(manifest); !valid) return base::FailWrap(path, valid.error());
  return manifest;
}

}  // namespace publisher
