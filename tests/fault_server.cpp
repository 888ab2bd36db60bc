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
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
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

FaultReply ServeContent(const FaultRequest& request, const std::string& content) {
  FaultReply reply;
  auto range = request.Header("Range");
  const auto size = static_cast<std::int64_t>(content.size());
  std::int64_t start = 0;
  std::int64_t last = size - 1;
  bool ranged = false;
  if (range && range->starts_with("bytes=")) {
    std::string_view spec(*range);
    spec.remove_prefix(6);
    auto dash = spec.find('-');
    if (dash != std::string_view::npos && dash > 0 && spec.find(',') == std::string_view::npos) {
      const std::string_view first = spec.substr(0, dash);
      auto [end, bad] = std::from_chars(first.data(), first.data() + first.size(), start);
      ranged = bad == std::errc() && end == first.data() + first.size();
      if (ranged && dash + 1 < spec.size()) {
        std::int64_t asked = 0;
        auto [stop, wrong] =
            std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), asked);
        ranged = wrong == std::errc() && stop == spec.data() + spec.size() && asked >= start;
        last = std::min(last, asked);
      }
    }
  }
  if (!ranged) {
    reply.body = content;
    return reply;
  }
  if (start >= size) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  reply.status = 206;
  reply.headers.emplace_back(
      "Content-Range",
      "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" + std::to_string(size));
  reply.body =
      content.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(last - start + 1));
  return reply;
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fault server: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    base::MutexLock lock(mu_);
    stopping_ = true;
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  // No new workers can start once the acceptor has ended.
  std::vector<std::thread> workers;
  std::vector<int> clients;
  {
    base::MutexLock lock(mu_);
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
      if (fd >= 0) ::close(fd);
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    // A reply's head and body are sent apart; without this a short body waits for the client's
    // delayed acknowledgement of the head, 40 ms a reply, as no static host makes it wait.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clients_.push_back(fd);
    int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

bool FaultServer::Sleep(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  base::MutexLock lock(mu_);
  while (!stopping_ && mu_.WaitUntil(stopped_, until)) {
  }
  return !stopping_;
}

bool FaultServer::Send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Answers requests on one connection until the client leaves, a reply closes it or the server
// stops. The socket is only shut down here; the destructor closes it, so its number cannot be
// reused while the destructor may still shut it down.
void FaultServer::Serve(int fd, int connection) {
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
    {
      base::MutexLock lock(mu_);
      requests_.push_back(req);
    }
    FaultReply reply = handler_(req);
    if (reply.headerDelay.count() > 0 && !Sleep(reply.headerDelay)) return;
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    bool close = reply.close || reply.endless || reply.cutAfter.has_value();
    std::string_view body = reply.sharedBody ? *reply.sharedBody : reply.body;
    if (!reply.endless) {
      auto length = reply.contentLength.value_or(static_cast<std::int64_t>(body.size()));
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!Send(fd, head)) break;
    if (reply.bodyDelay.count() > 0 && !Sleep(reply.bodyDelay)) return;
    if (reply.cutAfter) body = body.substr(0, static_cast<std::size_t>(*reply.cutAfter));
    if (reply.stallAfter) {
      Send(fd, body.substr(0, static_cast<std::size_t>(*reply.stallAfter)));
      Sleep(std::chrono::hours(24));
      break;
    }
    if (reply.trickleBytes && *reply.trickleBytes > 0) {
      const auto piece = static_cast<std::size_t>(*reply.trickleBytes);
      bool sent = true;
      while (sent && !body.empty()) {
        sent = Send(fd, body.substr(0, piece)) && Sleep(reply.trickleEvery);
        body.remove_prefix(std::min(piece, body.size()));
      }
      if (!sent) break;
    }
    if (!Send(fd, body)) break;
    // Endless: ends only when the client stops reading and the socket fails, or on stop.
    if (reply.endless) {
      std::string chunk(16384, 'x');
      while (Send(fd, chunk)) {
        base::MutexLock lock(mu_);
        if (stopping_) break;
      }
    }
    if (close) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace testsupport
