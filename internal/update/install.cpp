#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/thread_annotations.h"
#include "internal/fs/root.h"
#include "internal/fs/sync.h"
#include "internal/memory/split_work.h"
#include "internal/net/http.h"
#include "internal/release/validate.h"
#include "internal/update/check_ahead.h"
#include "internal/update/install_file.h"
#include "internal/update/updater_steps.h"

namespace update {

using fs::Root;
using fs::SyncToStorage;
using memory::CheckThreads;
using net::HttpClient;
using release::File;
using release::Manifest;
using release::Validate;
using release::ValidManifest;

namespace {

// Downloads at once; the client's pool keeps as many idle connections per host, so each worker
// usually finds a warm TLS connection for its next group.
constexpr int kWorkers = 4;

// The entries that share one digest and did not match on disk, in manifest order. The first is
// the representative: its content is downloaded and its path names the group.
using Group = std::vector<const File*>;

// Done and Total of one pass. Reports are serialised by the lock, which stays held while the
// callback runs, so each report carries the Done that follows every earlier one.
class Tally {
 public:
  Tally(const Updater& updater, std::int64_t total) : updater_(updater), total_(total) {}

  // `reused` is the part of `delta` that came from local data.
  void Report(const char* phase, std::string_view file, std::int64_t delta,
              std::int64_t reused = 0) {
    base::MutexLock lock(mu_);
    done_ += delta;
    reused_ += reused;
    if (updater_.Progress) {
      updater_.Progress(update::Progress{phase, std::string(file), done_, total_, reused_});
    }
  }

 private:
  const Updater& updater_;
  const std::int64_t total_;
  base::Mutex mu_;
  std::int64_t done_ GUARDED_BY(mu_) = 0;
  std::int64_t reused_ GUARDED_BY(mu_) = 0;
};

// An unbuffered hand-over from the dispatcher to the workers: Give returns only once a worker
// has taken the group, or unsuccessfully once the context is done.
class GroupChannel {
 public:
  bool Give(const Group* group, const base::Context& ctx) {
    base::MutexLock lock(mu_);
    if (ctx.Done()) return false;
    slot_ = group;
    cv_.notify_all();
    while (slot_ != nullptr) {
      // The context has no hook into this condition variable; a short poll bounds how long a
      // cancellation goes unnoticed here.
      if (ctx.Done()) {
        slot_ = nullptr;
        return false;
      }
      mu_.WaitFor(cv_, std::chrono::milliseconds(20));
    }
    return true;
  }

  // The next group, or null once the hand-over is closed.
  const Group* Take() {
    base::MutexLock lock(mu_);
    while (slot_ == nullptr && !closed_) mu_.Wait(cv_);
    const Group* group = std::exchange(slot_, nullptr);
    cv_.notify_all();
    return group;
  }

  void Close() {
    base::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  base::Mutex mu_;
  std::condition_variable cv_;
  const Group* slot_ GUARDED_BY(mu_) = nullptr;
  bool closed_ GUARDED_BY(mu_) = false;
};

// Keeps the first error put in; later ones are dropped.
class FirstError {
 public:
  void Put(base::Error e) {
    base::MutexLock lock(mu_);
    if (!err_) err_ = std::move(e);
  }
  std::optional<base::Error> Get() {
    base::MutexLock lock(mu_);
    return err_;
  }

 private:
  base::Mutex mu_;
  std::optional<base::Error> err_ GUARDED_BY(mu_);
};

// What the workers share for one pass. Everything here outlives the workers: RunWorkers joins
// them before any of it goes out of scope.
struct Shared {
  const Updater& updater;
  const Root& root;
  HttpClient& client;
  const base::Context& ctx;
  Tally& tally;
  GroupChannel& work;
  FirstError& errors;
};

base::Status InstallGroup(const Shared& s, const Group& group) {
  const File& rep = *group.front();
  const std::string staged = ".downloads/" + rep.SHA256 + ".part";
  auto report = [&](std::int64_t delta, std::int64_t reused) {
    s.tally.Report("downloading", rep.Path.view(), delta, reused);
  };
  // A large file that changed is first assembled from what the old one shares with it; what
  // that leaves undone, the whole-file download finishes from where it stopped.
  const DeltaOutcome delta =
      UpdaterSteps::FetchDelta(s.updater, s.ctx, s.client, s.root, staged, report, rep);
  DeltaCarry carry(delta);
  auto sink = [&](std::int64_t bytes) {
    auto [done, reused] = carry.Take(bytes);
    report(done, reused);
  };
  if (auto fetched = delta.complete ? base::Status()
                                    : UpdaterSteps::download(s.updater, s.ctx, s.client, s.root,
                                                             staged, sink, rep);
      !fetched) {
    return base::FailWrap(rep.Path.view(), fetched.error());
  }
  // Once the content is here the group is finished even under cancellation: each step is short
  // and leaves either the old file or the new one. Every entry but the last gets a copy; the
  // last gets the staged file itself, so most content is written to disk once, not twice.
  for (std::size_t i = 0; i < group.size(); ++i) {
    const bool last = i + 1 == group.size();
    const fs::FlushCalls& flush = s.updater.Flush;
    auto put = last ? InstallStaged(s.root, staged, *group[i], flush)
                    : installFile(s.root, staged, *group[i], flush);
    // Named by the path being installed, which need not be the one the group was fetched for.
    if (!put) return base::FailWrap(group[i]->Path.view(), put.error());
    if (i > 0) s.tally.Report("installing", group[i]->Path.view(), group[i]->Size);
  }
  // Normally moved into place already; a staged file that was copied instead goes now.
  (void)s.root.Remove(staged);
  return {};
}

// One worker: groups until the hand-over closes, or its first error, after which it takes no more
// work and cancels the others so the pass ends quickly.
void Worker(const Shared& s) {
  while (const Group* group = s.work.Take()) {
    if (auto done = InstallGroup(s, *group); !done) {
      s.errors.Put(done.error());
      s.ctx.Cancel();
      return;
    }
  }
}

// Downloads and installs the groups on four workers; the first error wins.
base::Status RunWorkers(const Updater& updater, const Root& root, const base::Context& parent,
                        Tally& tally, const std::map<std::string_view, Group>& groups) {
  base::Context ctx = base::Context::WithCancel(parent);
  std::shared_ptr<HttpClient> client = UpdaterSteps::client(updater);
  GroupChannel work;
  FirstError errors;
  Shared shared{updater, root, *client, ctx, tally, work, errors};
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([&shared] { Worker(shared); });
    // The map orders groups by digest, an order with no meaning; nothing depends on it.
    for (const auto& [digest, group] : groups) {
      if (!work.Give(&group, ctx)) break;
    }
    work.Close();
  }
  // The workers are joined; cancelling now only releases the derived context.
  ctx.Cancel();
  client->CloseIdleConnections();
  if (auto err = errors.Get()) return std::unexpected(*err);
  if (auto err = parent.Err()) return std::unexpected(*err);
  return {};
}

// Examines every entry and groups those that differ by digest. The reports and the mode fix of
// a matching executable happen here, on the caller's thread, in manifest order, exactly as if
// each file were hashed in turn; the hashing itself runs ahead on threads of its own.
base::Result<std::map<std::string_view, Group>> Check(const base::Context& ctx, const Root& root,
                                                      const Manifest& manifest, Tally& tally) {
  std::map<std::string_view, Group> groups;
  CheckAhead ahead(root, manifest.Files, CheckThreads());
  for (const File& f : manifest.Files) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    tally.Report("checking", f.Path.view(), 0);
    std::optional<bool> same = ahead.Next(ctx);
    if (!same) return std::unexpected(*ctx.Err());
    if (!*same) {
      groups[f.SHA256].push_back(&f);
      continue;
    }
    tally.Report("checking", f.Path.view(), f.Size);
    // A matching executable may have lost its mode; a matching plain file keeps whatever it has.
    if (f.Executable) {
      RETURN_IF_ERROR(root.Chmod(f.Path.view(), 0755));
    }
  }
  return groups;
}

// ".installed" through ".installed.tmp": readers see the old record or the new one. The
// directory is flushed after the rename, so that a pass reported as done stays done after a
// power cut. Every error names the file it concerns.
base::Status WriteRecord(const Root& root, const Manifest& manifest) {
  constexpr std::string_view kTemporary = ".installed.tmp";
  auto fd = CreateFresh(root, std::string(kTemporary));
  if (!fd) return std::unexpected(fd.error());
  base::Status written =
      base::WriteAll(fd->Get(), manifest.Version + "\n" + manifest.Target + "\n");
  if (!written) written = base::FailWrap("write " + std::string(kTemporary), written.error());
  if (written) {
    if (auto flushed = SyncToStorage(fd->Get()); !flushed) {
      written = base::FailWrap("flush " + std::string(kTemporary), flushed.error());
    }
  }
  int closed = ::close(fd->Release());
  int closeErrno = errno;
  if (!written) return written;
  if (closed != 0) {
    return base::FailWrap("close " + std::string(kTemporary), base::Error::FromErrno(closeErrno));
  }
  RETURN_IF_ERROR(root.Rename(kTemporary, ".installed"));
  return root.Flush();
}

// Install's steps once the manifest is known to be valid.
base::Status InstallValid(const Updater& updater, const base::Context& ctx, const std::string& dir,
                          const Manifest& manifest) {
  RETURN_IF_ERROR(updater.ValidateURL());
  auto root = Root::Open(dir);
  if (!root) return std::unexpected(root.error());
  RETURN_IF_ERROR(root->MkdirAll(".downloads", 0700));
  // Staged content of another release goes first: on a full disk, it may be what keeps this
  // pass from fitting.
  ClearStaging(*root, manifest.Files);

  std::int64_t total = 0;
  for (const File& f : manifest.Files) total += f.Size;
  Tally tally(updater, total);

  auto groups = Check(ctx, *root, manifest, tally);
  if (!groups) return std::unexpected(groups.error());

  // The record changes only after every group is in place, so it always names a release that
  // was installed completely.
  RETURN_IF_ERROR(RunWorkers(updater, *root, ctx, tally, *groups));
  RETURN_IF_ERROR(WriteRecord(*root, manifest));
  ClearStaging(*root, manifest.Files);
  tally.Report("ready", "", 0);
  return {};
}

}  // namespace

// A manifest built or altered by other means is checked before anything on disk is touched.
base::Status Updater::Install(const base::Context& ctx, const std::string& dir,
                              const release::Manifest& manifest) const {
  RETURN_IF_ERROR(Validate(manifest));
  return InstallValid(*this, ctx, dir, manifest);
}

base::Status Updater::Install(const base::Context& ctx, const std::string& dir,
                              const ValidManifest& manifest) const {
  return InstallValid(*this, ctx, dir, *manifest);
}

}  // namespace update
