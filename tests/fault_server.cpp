/*
 * Runs a small HTTP/1.1 server on loopback whose replies come from a caller's handler and can be
 * delayed, cut short, stalled, trickled or endless. One thread accepts connections and gives each
 * its own thread, which reads request heads, records them, asks the handler and sends what it
 * returns. ServeContent builds replies for such a handler, with several ways of answering a
 * request for many ranges. One mutex guards the stop flag, sockets, threads, recorded requests and
 * byte counts. Stopping sets the flag and shuts the sockets down, then joins the acceptor before
 * the workers, and closes descriptors last.
 */
#include "tests/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "internal/base/ascii.h"

namespace testsupport {
namespace {

// The result is a view into the caller's bytes and lives no longer than they do.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The request line and header fields of one request head, without its final blank line.
FaultRequest ParseHead(std::string_view head) {
  FaultRequest req;
  auto lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  req.method = std::string(line.substr(0, sp1));
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4. Without a second space the count is huge and substr stops at the end of the line.
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  // Left unset when there is no question mark, so "/a" differs from "/a?", whose query is set but
  // empty.
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  // The caller cuts the head before its blank line, so the last line has no line break and the
  // whole rest is consumed.
  head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view h = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    auto colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(std::string(h.substr(0, colon)),
                             std::string(Trim(h.substr(colon + 1))));
  }
  return req;
}

}  // namespace

std::optional<std::string> FaultRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::EqualIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// The ranges of a Range field, each clipped to the content; empty when it is not one this
// server serves as ranges (then the whole content is sent).
std::vector<std::pair<std::int64_t, std::int64_t>> Ranges(std::string_view header,
                                                          std::int64_t size) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (!header.starts_with("bytes=")) return out;
  header.remove_prefix(6);
  for (;;) {
    // With no comma left this is the full length, which marks the last range and ends the loop
    // below.
    const std::size_t comma = std::min(header.find(','), header.size());
    std::string_view one = header.substr(0, comma);
    auto dash = one.find('-');
    std::int64_t start = 0, last = size - 1;
    // A suffix range such as "-500" has its dash at 0. Like any other malformed piece, it discards
    // the ranges already read, so the field counts as no ranges at all.
    if (dash == std::string_view::npos || dash == 0) return {};
    const std::string_view from = one.substr(0, dash), to = one.substr(dash + 1);
    auto [end, bad] = std::from_chars(from.data(), from.data() + from.size(), start);
    // The number must fill the whole piece. from_chars skips no spaces, so "0-1, 4-5" is refused
    // because of the blank before the 4.
    if (bad != std::errc() || end != from.data() + from.size()) return {};
    if (!to.empty()) {
      std::int64_t asked = 0;
      auto [stop, wrong] = std::from_chars(to.data(), to.data() + to.size(), asked);
      if (wrong != std::errc() || stop != to.data() + to.size() || asked < start) return {};
      // With 10 bytes of content, "4-99" becomes 4 to 9. A start past the end, as in "12-20",
      // gives the inverted pair 12 and 9, which ServeContent removes by its start.
      last = std::min(last, asked);
    }
    out.emplace_back(start, last);
    if (comma == header.size()) return out;
    header.remove_prefix(comma + 1);
  }
}

std::string ContentRange(std::int64_t first, std::int64_t last, std::int64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

// Both ends are included, so 2 to 5 is 4 bytes. A first beyond the content's size makes substr
// throw.
std::string Slice(const std::string& content, std::int64_t first, std::int64_t last) {
  return content.substr(static_cast<std::size_t>(first),
                        static_cast<std::size_t>(last - first + 1));
}

// Sent after the client has had time to drop it, a piece at a time.
void Slowly(FaultReply& reply) {
  reply.bodyDelay = std::chrono::milliseconds(50);
  reply.trickleBytes = 16 << 10;
  reply.trickleEvery = std::chrono::milliseconds(1);
}

// Expects at least one range, each starting inside the content; ServeContent ensures this before
// calling.
FaultReply ServeMany(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                     const std::string& content, ManyRanges many) {
  const auto size = static_cast<std::int64_t>(content.size());
  FaultReply reply;
  if (many == ManyRanges::kWholeBody) {
    reply.body = content;
    Slowly(reply);
    return reply;
  }
  reply.status = 206;
  if (many == ManyRanges::kCoalesced) {
    // Spans from the first range's start to the last one's end, so it relies on ascending order:
    // 0-9 and 20-29 become one 30-byte reply that includes the gap.
    reply.headers.emplace_back("Content-Range",
                               ContentRange(ranges.front().first, ranges.back().second, size));
    reply.body = Slice(content, ranges.front().first, ranges.back().second);
    Slowly(reply);
    return reply;
  }
  reply.headers.emplace_back("Content-Type",
                             "multipart/byteranges; boundary=" + std::string(kPartBoundary));
  // The Content-Type above names kPartBoundary in either case; only the delimiters written into
  // the body change.
  const std::string boundary =
      many == ManyRanges::kBadBoundary ? "00000000000000000018" : std::string(kPartBoundary);
  std::int64_t lastPart = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    auto [first, last] = ranges[i];
    if (many == ManyRanges::kWrongPart && i + 1 == ranges.size()) {
      // Moves the last part's start by one, so 5-9 is sent as 4-9. Its Content-Range matches the
      // bytes it carries but not the range that was asked for.
      first = first > 0 ? first - 1 : first + 1;
    }
    // After the loop this is the offset in the body where the last part's delimiter begins.
    lastPart = static_cast<std::int64_t>(reply.body.size());
    reply.body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n" +
                  "Content-Range: " + ContentRange(first, last, size) + "\r\n\r\n" +
                  Slice(content, first, last);
  }
  reply.body += "\r\n--" + boundary + "--\r\n";
  if (many == ManyRanges::kTruncated) {
    const auto [first, last] = ranges.back();
    // Counts back from the end: a 1000-byte body whose last range is 100 bytes is cut at 1000 - 50
    // - 30 = 920.
    reply.cutAfter = static_cast<std::int64_t>(reply.body.size()) - (last - first + 1) / 2 - 30;
    // For a short last range the count could reach back into earlier parts; this bound keeps those
    // whole and sends at least one byte of the last.
    reply.cutAfter = std::max(*reply.cutAfter, lastPart + 1);
  }
  return reply;
}

}  // namespace

FaultReply ServeContent(const FaultRequest& request, const std::string& content, ManyRanges many) {
  FaultReply reply;
  const auto size = static_cast<std::int64_t>(content.size());
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (auto field = request.Header("Range")) ranges = Ranges(*field, size);
  // Noted before the removal below, to tell a field without usable ranges (whole content) from one
  // whose ranges all start past the end (416). For 10 bytes, "bytes=0-4,20-" loses its second
  // range and is answered as a single one.
  const bool asked = !ranges.empty();
  std::erase_if(ranges, [size](const auto& r) { return r.first >= size; });
  if (asked && ranges.empty()) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  if (ranges.empty()) {
    reply.body = content;
    return reply;
  }
  if (ranges.size() > 1) return ServeMany(ranges, content, many);
  reply.status = 206;
  reply.headers.emplace_back("Content-Range",
                             ContentRange(ranges[0].first, ranges[0].second, size));
  reply.body = Slice(content, ranges[0].first, ranges[0].second);
  return reply;
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so bind picks a free one and getsockname reads it back.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fault server: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket listens and port_ is set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    base::MutexLock lock(mu_);
    stopping_ = true;
    // Wakes workers blocked in recv or send. The flag is set under the same lock, so AcceptLoop
    // cannot register another client afterwards.
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes workers waiting in Sleep, including those holding a stalled reply open.
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  // No new workers can start once the acceptor has ended.
  std::vector<std::thread> workers;
  std::vector<int> clients;
  {
    base::MutexLock lock(mu_);
    // Taken out under the lock but joined without it, since workers need mu_ to finish and would
    // otherwise deadlock with the join.
    workers.swap(workers_);
    clients.swap(clients_);
  }
  for (auto& t : workers) t.join();
  for (int fd : clients) ::close(fd);
  ::close(listenFd_);
}

std::string FaultServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FaultRequest> FaultServer::Requests() const {
  base::MutexLock lock(mu_);
  return requests_;
}

// Stops when the listening socket is shut down by the destructor.
void FaultServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    base::MutexLock lock(mu_);
    if (fd < 0 || stopping_) {
      // A connection accepted while stopping is not in clients_, so it has to be closed here.
      if (fd >= 0) ::close(fd);
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    // A reply's head and body are sent apart; without this a short body waits for the client's
    // delayed acknowledgement of the head, 40 ms a reply, as no static host makes it wait.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The socket and its thread are recorded under one lock, so the destructor finds both or
    // neither.
    clients_.push_back(fd);
    int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

bool FaultServer::Sleep(std::chrono::milliseconds d) {
  // The deadline is fixed once, so being woken early does not lengthen the wait.
  const auto until = std::chrono::steady_clock::now() + d;
  base::MutexLock lock(mu_);
  while (!stopping_ && mu_.WaitUntil(stopped_, until)) {
  }
  return !stopping_;
}

bool FaultServer::Send(int fd, std::string_view bytes, std::int64_t* sent) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a departed client
    // into an error instead of a signal that would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // Counts what the kernel accepted, even if a later piece fails; the client may have read less.
    if (sent) *sent += n;
  }
  return true;
}

// Pairs requests_ and sent_ by index. The predicate runs with mu_ held, so it must not call
// methods that take it. A reply still being sent may be counted only in part.
std::int64_t FaultServer::BodyBytesSent(
    const std::function<bool(const FaultRequest&)>& which) const {
  base::MutexLock lock(mu_);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    if (which(requests_[i])) total += sent_[i];
  }
  return total;
}

// Answers requests on one connection until the client leaves, a reply closes it or the server
// stops. The socket is only shut down here; the destructor closes it, so its number cannot be
// reused while the destructor may still shut it down.
void FaultServer::Serve(int fd, int connection) {
  // Keeps bytes received beyond the current head, so requests sent back to back are answered in
  // order.
  std::string pending;
  char buf[16384];
  for (;;) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || pending.size() > (1 << 20)) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
    FaultRequest req = ParseHead(std::string_view(pending).substr(0, end));
    pending.erase(0, end + 4);
    req.connection = connection;
    std::size_t index = 0;
    {
      base::MutexLock lock(mu_);
      // Both vectors grow under one lock and stay aligned. The index is kept rather than a
      // reference, because other connections' requests can reallocate them.
      index = requests_.size();
      requests_.push_back(req);
      sent_.push_back(0);
    }
    std::int64_t sent = 0;
    auto count = [&] {
      base::MutexLock lock(mu_);
      // Stores the running total rather than adding to it, so it may be called repeatedly for one
      // reply.
      sent_[index] = sent;
    };
    // Called without the lock on this connection's thread, so a handler may run for several
    // connections at once and must guard its own shared state.
    FaultReply reply = handler_(req);
    // Sleep fails only when stopping, and by then the destructor has shut this socket down.
    if (reply.headerDelay.count() > 0 && !Sleep(reply.headerDelay)) return;
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // An endless reply declares no length and a cut one may fall short of it, so only closing the
    // connection can end them.
    bool close = reply.close || reply.endless || reply.cutAfter.has_value();
    std::string_view body = reply.sharedBody ? *reply.sharedBody : reply.body;
    if (!reply.endless) {
      // Measured before the cut below: a 100-byte body with cutAfter 40 declares 100 and sends 40.
      auto length = reply.contentLength.value_or(static_cast<std::int64_t>(body.size()));
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!Send(fd, head)) break;
    if (reply.bodyDelay.count() > 0 && !Sleep(reply.bodyDelay)) return;
    if (reply.cutAfter) body = body.substr(0, static_cast<std::size_t>(*reply.cutAfter));
    if (reply.stallAfter) {
      Send(fd, body.substr(0, static_cast<std::size_t>(*reply.stallAfter)), &sent);
      count();
      // In practice lasts until the server stops; a client that leaves is not noticed meanwhile.
      Sleep(std::chrono::hours(24));
      break;
    }
    if (reply.trickleBytes && *reply.trickleBytes > 0) {
      const auto piece = static_cast<std::size_t>(*reply.trickleBytes);
      bool going = true;
      while (going && !body.empty()) {
        // With pieces of 16 KiB, 40 KiB goes out as 16, 16 and 8, with a pause after each.
        going = Send(fd, body.substr(0, piece), &sent) && Sleep(reply.trickleEvery);
        body.remove_prefix(std::min(piece, body.size()));
      }
      count();
      if (!going) break;
    }
    // After trickling the body is empty, so this sends nothing and succeeds.
    const bool whole = Send(fd, body, &sent);
    count();
    if (!whole) break;
    // Endless: ends only when the client stops reading and the socket fails, or on stop.
    if (reply.endless) {
      std::string chunk(16384, 'x');
      while (Send(fd, chunk, &sent)) {
        count();
        base::MutexLock lock(mu_);
        if (stopping_) break;
      }
    }
    if (close) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace testsupport
