/*
 * Walks a build folder and divides what it finds into files to publish, skipped litter, a count of
 * exclusions, and problems for the user. Each entry is tested in a fixed order (litter, exclude
 * patterns, folder, plain file), and the first test that applies settles it. A problem is recorded
 * and the walk goes on, whereas a file system error ends the walk and fails the whole scan.
 */
#include "cmd/launcher-publish/scan.h"

#include <algorithm>
#include <filesystem>

#include "cmd/launcher-publish/glob.h"
#include "internal/base/quote.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;

// Only A to Z change, whatever the locale; the bytes of multi-byte letters stay as they are.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What operating systems leave in folders on their own; Macs and Windows machines write these
// with varying capitals.
bool Litter(const std::string& name, bool directory) {
  std::string lower = AsciiLower(name);
  // The type must match as well as the name: a plain file called "__MACOSX" is not litter, nor is
  // a folder called "Thumbs.db".
  if (directory) return lower == "__macosx";
  return lower == ".ds_store" || lower == "thumbs.db" || lower == "desktop.ini";
}

const char* Kind(stdfs::file_type type) {
  switch (type) {
    case stdfs::file_type::symlink:
      return "a symbolic link";
    case stdfs::file_type::fifo:
      return "a named pipe";
    case stdfs::file_type::socket:
      return "a socket";
    case stdfs::file_type::block:
    case stdfs::file_type::character:
      return "a device";
    default:
      return "not a plain file";
  }
}

}  // namespace

base::Result<Scan> ScanBuild(const std::string& root, std::span<const std::string> exclude,
                             Problems& problems) {
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) {
    return base::Fail("build folder " + base::Quote(root) + " is not a directory");
  }
  Scan scan;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::none, ec);
  // A failed increment leaves its error in ec, which ends the loop and is reported after it, so a
  // partly read tree never passes for a complete one.
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const stdfs::directory_entry& entry = *it;
    std::string relative = entry.path().lexically_relative(root).generic_string();
    std::string name = entry.path().filename().string();
    // This looks at the link itself, so a link to a folder does not count as a directory and is
    // reported below as a symbolic link.
    stdfs::file_status st = entry.symlink_status(ec);
    if (ec) break;
    bool directory = stdfs::is_directory(st);
    auto skip = [&] {
      // Without this the next increment would descend into the folder and list what it holds.
      if (directory) it.disable_recursion_pending();
    };
    // Tested before the patterns, so litter that a pattern also matches is noted in skipped and
    // not counted as excluded.
    if (Litter(name, directory)) {
      scan.skipped.push_back(relative + (directory ? "/" : ""));
      skip();
      continue;
    }
    if (std::ranges::any_of(exclude,
                            [&](const std::string& g) { return GlobMatch(g, relative); })) {
      // A matching folder adds one, however many files it holds, because the walk does not enter
      // it.
      ++scan.excluded;
      skip();
      continue;
    }
    if (directory) {
      // One problem for the folder rather than one for every file under it (a ".git" folder
      // would otherwise fill the list).
      if (name.starts_with('.')) {
        problems.AddPath(relative + "/",
                         "a hidden name; leave the folder out of the build or "
                         "skip it with -exclude " +
                             base::Quote(relative));
        skip();
      }
      // A folder gets no entry of its own, so an empty one leaves no trace in the file list.
      continue;
    }
    if (!stdfs::is_regular_file(st)) {
      problems.AddPath(relative,
                       std::string(Kind(st.type())) + "; a release carries plain files only");
      continue;
    }
    auto size = entry.file_size(ec);
    if (ec) break;
    bool executable = (st.permissions() & (stdfs::perms::owner_exec | stdfs::perms::group_exec |
                                           stdfs::perms::others_exec)) != stdfs::perms::none;
    scan.files.push_back({relative, "", static_cast<std::int64_t>(size), executable});
  }
  if (ec) return base::FailWrap(root, base::Error(ec.message(), ec.value()));
  // Directory iteration has no specified order; sorting gives the same tree the same list on every
  // run.
  std::ranges::sort(scan.files, {}, [](const release::File& f) { return f.Path.view(); });
  std::ranges::sort(scan.skipped);
  return scan;
}

}  // namespace publisher
