#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/thread_annotations.h"

namespace testsupport {

// One request as the server received it.
struct FaultRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  std::string path;    // target without the query
  std::optional<std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = 0;  // which accepted connection carried it, counting from 1

  // First value of the header, case ignored.
  std::optional<std::string> Header(std::string_view name) const;
};

// What the server does with one request. Beyond a plain reply it can misbehave the ways a
// hostile or broken server does.
struct FaultReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Served instead of `body` when set, and never copied: a large document served many times
  // would otherwise cost the server a fresh copy per request, which would be timed with the
  // client.
  std::shared_ptr<const std::string> sharedBody;
  // Declared length; the body's own size when unset. Declaring more than is sent and closing
  // makes a truncated body.
  std::optional<std::int64_t> contentLength;
  // Send only this many body bytes, then close the connection.
  std::optional<std::int64_t> cutAfter;
  // Send only this many body bytes, then hold the connection open until the server stops.
  std::optional<std::int64_t> stallAfter;
  // After the headers, send repeated bytes until the client goes away (no length declared).
  bool endless = false;
  // Send the body in pieces of this many bytes, one every `trickleEvery`: a slow line.
  std::optional<std::int64_t> trickleBytes;
  std::chrono::milliseconds trickleEvery{0};
  // Wait before the status line, and between the headers and the body.
  std::chrono::milliseconds headerDelay{0};
  std::chrono::milliseconds bodyDelay{0};
  // Close the connection after this reply instead of keeping it alive.
  bool close = false;
};

// Content served the way a static file server does: a single range, "Range: bytes=N-" or
// "bytes=N-M", gets 206 with "Content-Range" (an end past the content is clipped to it),
// anything else 200 with the whole content; a start past the end gets 416.
FaultReply ServeContent(const FaultRequest& request, const std::string& content);

// A loopback HTTP/1.1 server on an ephemeral port, run on threads of the test process. Each
// connection has its own thread; stalls end as soon as the server stops.
class FaultServer {
 public:
  using Handler = std::function<FaultReply(const FaultRequest&)>;

  explicit FaultServer(Handler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string URL() const;
  int Port() const { return port_; }
  std::vector<FaultRequest> Requests() const;
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd, int connection);
  bool Send(int fd, std::string_view bytes);
  // Sleeps unless the server stops first; answers false when it stopped.
  bool Sleep(std::chrono::milliseconds d);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable base::Mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<int> clients_ GUARDED_BY(mu_);
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
  std::vector<FaultRequest> requests_ GUARDED_BY(mu_);
};

}  // namespace testsupport
