#include "internal/update/install_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "internal/base/error.h"
#include "internal/base/scope_exit.h"
#include "internal/fs/hash.h"
#include "internal/fs/sync.h"

namespace update {

using fs::copyHashed;
using fs::FlushCalls;
using fs::FlushWith;
using fs::Hash;
using fs::HashResult;
using fs::Root;
using release::DigestOK;
using release::File;

namespace {

std::string ParentOf(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

base::Status MakeParent(const Root& root, const File& entry) {
  std::string parent = ParentOf(entry.Path.view());
  return parent.empty() ? base::Status() : root.MkdirAll(parent, 0755);
}

base::Status StagedChanged() { return base::Fail("staged file checksum mismatch"); }

// "<step> <name>: <cause>": the callers add the path being installed, so that a failure says
// which step failed on which of the files behind that path.
std::unexpected<base::Error> FailStep(std::string_view step, std::string_view name,
                                      base::Error cause) {
  return base::FailWrap(std::string(step) + " " + std::string(name), std::move(cause));
}

// The digest of a staged name, "<digest>.part" or "<digest>.install"; empty for any other name.
std::string_view StagedDigest(std::string_view name) {
  for (std::string_view suffix : {".part", ".install"}) {
    if (name.size() == 64 + suffix.size() && name.ends_with(suffix)) {
      std::string_view digest = name.substr(0, 64);
      if (DigestOK(digest)) return digest;
    }
  }
  return {};
}

}  // namespace

void ClearStaging(const Root& root, std::span<const File> files) {
  auto names = root.List(".downloads");
  if (!names) return;
  // The folder holds a few names at most; the manifest may list 200,000 files.
  std::map<std::string_view, std::vector<std::string_view>> staged;
  for (const std::string& name : *names) {
    if (std::string_view digest = StagedDigest(name); !digest.empty()) {
      staged[digest].push_back(name);
    }
  }
  for (const File& f : files) {
    if (staged.empty()) return;
    staged.erase(f.SHA256);
  }
  for (const auto& [digest, stale] : staged) {
    for (std::string_view name : stale) (void)root.Remove(".downloads/" + std::string(name));
  }
}

base::Result<base::UniqueFd> CreateFresh(const Root& root, const std::string& name, int access) {
  RETURN_IF_ERROR(root.Remove(name));
  return root.OpenFile(name, access | O_CREAT | O_EXCL, 0600);
}

base::Result<base::UniqueFd> OpenStagedFile(const Root& root, const std::string& name) {
  auto before = root.Stat(name);
  if (before ? S_ISREG(before->st_mode) : before.error().Is(ENOENT)) {
    auto opened = root.OpenFile(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (opened && ::fstat(opened->Get(), &st) == 0 && S_ISREG(st.st_mode)) return opened;
    if (!opened && !opened.error().Is(ELOOP) && !opened.error().Is(ENXIO)) return opened;
  }
  return CreateFresh(root, name, O_RDWR);
}

base::Status installFile(const Root& root, const std::string& staged, const File& entry,
                         const FlushCalls& flush) {
  RETURN_IF_ERROR(MakeParent(root, entry));
  auto source = root.OpenFile(staged, O_RDONLY);
  if (!source) return std::unexpected(source.error());
  // The copy is written inside the installation directory so the final rename stays on one file
  // system and is atomic. One name per digest: groups never share a digest, so never a name.
  const std::string temporary = ".downloads/" + entry.SHA256 + ".install";
  auto target = CreateFresh(root, temporary);
  if (!target) return std::unexpected(target.error());

  // After a successful rename the name is gone and this does nothing.
  base::ScopeExit removeTemporary([&root, &temporary] { (void)root.Remove(temporary); });

#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(source->Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  base::FdReader reader(source->Get());
  HashResult copied = copyHashed(target->Get(), reader);
  base::Status written;
  if (copied.err) {
    written = copied.writing ? FailStep("write", temporary, *copied.err)
                             : FailStep("read", staged, *copied.err);
  }
  if (written) {
    if (auto flushed = FlushWith(target->Get(), flush); !flushed) {
      written = FailStep("flush", temporary, flushed.error());
    }
  }
  int closed = ::close(target->Release());
  int closeErrno = errno;
  if (!written) return written;
  if (closed != 0) return FailStep("close", temporary, base::Error::FromErrno(closeErrno));

  // The staged file was verified when it was downloaded; hashing the copy as it is written
  // catches anything that changed it since, and a short or failed copy.
  if (copied.digest != entry.SHA256 || copied.size != entry.Size) return StagedChanged();
  // Set explicitly: the mode must not depend on the umask of whoever started the launcher.
  RETURN_IF_ERROR(root.Chmod(temporary, entry.Executable ? 0755 : 0644));
  return root.Rename(temporary, entry.Path.view());
}

base::Status InstallStaged(const Root& root, const std::string& staged, const File& entry,
                           const FlushCalls& flush) {
  RETURN_IF_ERROR(MakeParent(root, entry));
  // Only a lone regular file of our own moves: a link there, or a file that another name shares,
  // would make the installed path a link or share it with that name, so those are copied.
  auto source = root.OpenFile(staged, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!source && source.error().Is(ELOOP)) return installFile(root, staged, entry, flush);
  if (!source) return std::unexpected(source.error());
  struct stat st {};
  if (::fstat(source->Get(), &st) != 0) {
    return FailStep("stat", staged, base::Error::FromErrno(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return installFile(root, staged, entry, flush);

#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(source->Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // The same check as the copy's: nothing that changed the staged file since its download is
  // ever put in place.
  base::FdReader reader(source->Get());
  HashResult h = Hash(reader);
  if (h.err) return FailStep("read", staged, *h.err);
  if (h.digest != entry.SHA256 || h.size != entry.Size) return StagedChanged();
  if (::fchmod(source->Get(), entry.Executable ? 0755 : 0644) != 0) {
    return FailStep("chmod", staged, base::Error::FromErrno(errno));
  }
  // The download flushed its bytes, but a staged file found complete by a later run may never
  // have been; this is cheap when there is nothing left to write. After a failed flush the
  // pages may be dropped unwritten while a later flush answers 0, so the file is not kept.
  if (auto flushed = FlushWith(source->Get(), flush); !flushed) {
    source->Reset();
    (void)root.Remove(staged);
    return FailStep("flush", staged, flushed.error());
  }
  return root.Rename(staged, entry.Path.view());
}

}  // namespace update
