#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "internal/fs/hash.h"
#include "internal/fs/root.h"
#include "internal/fs/sync.h"
#include "internal/net/http.h"
#include "internal/update/install_file.h"
#include "internal/update/updater_steps.h"

namespace update {

using fs::FlushWith;
using fs::Hash;
using fs::HashResult;
using fs::Root;
using net::BodyLimit;
using net::HttpClient;
using net::HttpResponse;
using release::File;

namespace {

constexpr int kAttempts = 3;
// The most body bytes taken and written in one step.
constexpr std::int64_t kMostAtOnce = 256 * 1024;

// How an attempt ended: `fatal` errors end the download at once, the others let the next
// attempt run. `rangeRefused` marks a 416 answer to a resumed request.
struct Failure {
  base::Error err;
  bool fatal = false;
  bool rangeRefused = false;
};

std::unexpected<Failure> Retry(base::Error err) { return std::unexpected(Failure{std::move(err)}); }
std::unexpected<Failure> Fatal(base::Error err) {
  return std::unexpected(Failure{std::move(err), true});
}

// The state of one download call, shared by its attempts.
class Download {
 public:
  Download(const Updater& updater, const base::Context& ctx, HttpClient& client, const Root& root,
           const std::string& staged, const std::function<void(std::int64_t)>& sink,
           const File& entry)
      : updater_(updater),
        ctx_(ctx),
        client_(client),
        root_(root),
        staged_(staged),
        sink_(sink),
        entry_(entry) {}

  std::expected<void, Failure> Attempt();

 private:
  // Brings the sum of reported deltas to `held`, the bytes the staged file now holds.
  void ReportHeld(std::int64_t held) {
    sink_(held - counted_);
    counted_ = held;
  }
  bool StagedIsComplete(base::UniqueFd fd);
  base::Result<base::UniqueFd> OpenStaged(bool fresh) const;
  std::expected<std::int64_t, Failure> Fetch(int fd, std::int64_t held);
  bool Accepted(const HttpResponse& response, std::int64_t held) const;
  // Ends the attempt after a failed write or flush of the staged file. The file is removed, not
  // resumed: the kernel may drop the pages it failed to write and answer a later flush with 0,
  // so bytes that read back whole from its cache may never reach the disk.
  std::unexpected<Failure> Discard(base::Error err) const {
    (void)root_.Remove(staged_);
    return Retry(std::move(err));
  }

  const Updater& updater_;
  const base::Context& ctx_;
  HttpClient& client_;
  const Root& root_;
  const std::string& staged_;
  const std::function<void(std::int64_t)>& sink_;
  const File& entry_;
  std::int64_t counted_ = 0;  // sum of the deltas reported so far by this call
};

// A staged file that is not ours to write (a link, a FIFO) is replaced, never written through.
base::Result<base::UniqueFd> Download::OpenStaged(bool fresh) const {
  return fresh ? CreateFresh(root_, staged_, O_RDWR) : OpenStagedFile(root_, staged_);
}

bool Download::StagedIsComplete(base::UniqueFd fd) {
  if (::lseek(fd.Get(), 0, SEEK_SET) < 0) return false;
  base::FdReader reader(fd.Get());
  HashResult h = Hash(reader);
  return !h.err && h.size == entry_.Size && h.digest == entry_.SHA256;
}

bool Download::Accepted(const HttpResponse& response, std::int64_t held) const {
  if (response.StatusCode() == 200) return true;
  if (response.StatusCode() != 206 || held == 0) return false;
  // Anything but exactly the rest of this content, the total included, is refused.
  std::string want = "bytes " + std::to_string(held) + "-" + std::to_string(entry_.Size - 1) + "/" +
                     std::to_string(entry_.Size);
  return response.Header("Content-Range") == want;
}

// Requests the content after `held` bytes and appends it to the staged file; answers the
// number of bytes the staged file holds afterwards.
std::expected<std::int64_t, Failure> Download::Fetch(int fd, std::int64_t held) {
  auto response = UpdaterSteps::request(updater_, ctx_, client_, "blobs/" + entry_.SHA256, held,
                                        false, BodyLimit::kMinimumRate);
  if (!response) return Retry(response.error());
  HttpResponse& body = **response;
  if (!Accepted(body, held)) {
    base::Error refused("download HTTP " + std::to_string(body.StatusCode()) + " or invalid range");
    return std::unexpected(
        Failure{std::move(refused), false, held > 0 && body.StatusCode() == 416});
  }
  if (body.StatusCode() == 200) {
    (void)::ftruncate(fd, 0);
    held = 0;
  }
  ReportHeld(held);
  if (::lseek(fd, held, SEEK_SET) < 0) return Retry(base::Error::FromErrno(errno));
  // One byte more than the content can need, so that a body that is too long shows.
  std::int64_t budget = entry_.Size - held + 1;
  std::int64_t copied = 0;
  std::optional<base::Error> copyErr;
  while (copied < budget) {
    // Written straight from the client's buffer: no copy of our own, no buffer of our own.
    auto bytes =
        body.Next(static_cast<std::size_t>(std::min<std::int64_t>(budget - copied, kMostAtOnce)));
    if (!bytes) {
      copyErr = bytes.error();
      break;
    }
    const std::size_t n = bytes->size();
    if (n == 0) break;
    std::size_t written = 0;
    while (written < n) {
      ssize_t w = ::write(fd, bytes->data() + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) break;
      written += static_cast<std::size_t>(w);
    }
    if (written < n) {
      return Discard(base::Error::Wrap("write " + staged_, base::Error::FromErrno(errno)));
    }
    copied += static_cast<std::int64_t>(n);
    counted_ += static_cast<std::int64_t>(n);
    sink_(static_cast<std::int64_t>(n));
  }
  response->reset();
  if (copyErr) return Retry(*copyErr);
  if (auto st = FlushWith(fd, updater_.Flush); !st) {
    return Discard(base::Error::Wrap("flush " + staged_, st.error()));
  }
  return held + copied;
}

std::expected<void, Failure> Download::Attempt() {
  auto opened = OpenStaged(false);
  if (!opened) return Fatal(opened.error());
  base::UniqueFd fd = std::move(*opened);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    return Fatal(base::Error::Wrap("stat " + staged_, base::Error::FromErrno(errno)));
  }
  std::int64_t held = st.st_size;
  if (held > entry_.Size) {
    (void)::ftruncate(fd.Get(), 0);
    held = 0;
  }
  if (held == entry_.Size) {
    // Left complete by an earlier attempt or run: used as it is when its digest is right.
    if (StagedIsComplete(std::move(fd))) {
      ReportHeld(entry_.Size);
      return {};
    }
    auto again = OpenStaged(true);
    if (!again) return Fatal(again.error());
    fd = std::move(*again);
    held = 0;
  }
  auto total = Fetch(fd.Get(), held);
  if (!total && total.error().rangeRefused) {
    // A host or proxy that refuses every range would otherwise hold this prefix, and every
    // later run, at the same 416 for good: the prefix goes and the content is fetched whole. A
    // 416 to that request is a real failure.
    auto again = OpenStaged(true);
    if (!again) return Fatal(again.error());
    fd = std::move(*again);
    total = Fetch(fd.Get(), 0);
  }
  fd.Reset();
  if (!total) return std::unexpected(total.error());
  if (*total != entry_.Size) return Retry(base::Error("download size mismatch"));
  auto reread = root_.OpenFile(staged_, O_RDONLY);
  if (!reread) return Fatal(reread.error());
  base::FdReader reader(reread->Get());
  HashResult h = Hash(reader);
  if (!h.err && h.digest == entry_.SHA256) return {};
  reread->Reset();
  // Wrong content is never resumed: the next attempt starts from nothing.
  (void)root_.Remove(staged_);
  return Retry(base::Error("download checksum mismatch"));
}

}  // namespace

base::Status Updater::download(const base::Context& ctx, HttpClient& client, const Root& root,
                               const std::string& staged,
                               const std::function<void(std::int64_t)>& sink,
                               const File& entry) const {
  Download d(*this, ctx, client, root, staged, sink, entry);
  std::optional<base::Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    if (attempt > 0 && ctx.Wait(std::chrono::seconds(attempt))) return std::unexpected(*ctx.Err());
    auto result = d.Attempt();
    if (result) return {};
    if (result.error().fatal) return std::unexpected(result.error().err);
    last = result.error().err;
  }
  return std::unexpected(*last);
}

}  // namespace update
