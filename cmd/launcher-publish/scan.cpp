#include "cmd/launcher-publish/scan.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/quote.h"

namespace publisher {

namespace fs = std::filesystem;

base::Result<std::vector<distribution::File>> ScanBuild(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return base::Fail("build folder " + base::Quote(root) + " is not a directory");
  std::vector<distribution::File> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string relative = entry.path().lexically_relative(root).generic_string();
    fs::file_status st = entry.symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) {
      return base::Fail("not a regular file: " + base::Quote(relative));
    }
    auto size = entry.file_size(ec);
    if (ec) break;
    bool executable = (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                           fs::perms::others_exec)) != fs::perms::none;
    files.push_back({relative, "", static_cast<std::int64_t>(size), executable});
  }
  if (ec) return base::FailWrap(root, base::Error(ec.message(), ec.value()));
  std::ranges::sort(files, {}, &distribution::File::Path);
  return files;
}

}  // namespace publisher
