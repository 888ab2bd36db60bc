#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace testsupport {

// A child process started without waiting for it. The destructor kills (SIGKILL) and reaps a
// child still running.
class Child {
 public:
  // Starts argv[0] with `env` as its whole environment; standard output and error go to the
  // files `out` and `err` (or /dev/null when empty), standard input is /dev/null.
  static base::Result<Child> Start(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, const std::string& out = "",
                                   const std::string& err = "");
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the end; the exit status, or 128 + the signal number.
  int Wait();
  // The child's peak resident memory in KiB, once it has been waited for.
  long PeakKiB() const { return peakKiB_; }
  // The child's CPU time (user and system, its own and its waited-for children's) in seconds,
  // once it has been waited for.
  double CpuSeconds() const { return cpuSeconds_; }
  // Whether it has ended, without waiting; the status is then kept for Wait.
  bool Ended();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  int status_ = -1;
  long peakKiB_ = 0;
  double cpuSeconds_ = 0;
};

// The process environment without proxy settings (a loopback server must be reached directly)
// and without SSL_CERT_FILE / SSL_CERT_DIR, plus `extra` ("NAME=value").
std::vector<std::string> CleanEnvironment(const std::vector<std::string>& extra = {});

// One line of the server's access log.
struct Access {
  std::string path;   // without the query
  std::string query;  // after "?", empty when none
  int status = 0;
  std::int64_t bytes = 0;  // body bytes sent
  std::string range;       // the request's "Range" header, empty when none
};

// A real HTTPS server for end-to-end tests and benchmarks: a throwaway CA and a server
// certificate for 127.0.0.1 and localhost made with the openssl tool, and nginx serving a
// directory on a free loopback port, with its own configuration and prefix in a private
// temporary directory. Stopping (the destructor) ends nginx and removes that directory.
class Nginx {
 public:
  struct Options {
    std::string docroot;  // served at "/"
    // Per-connection rate limit in nginx's notation ("4m"); empty for none.
    std::string limitRate;
    // Also serve the docroot over plain HTTP on a second port, for clients without TLS.
    bool plainHTTP = false;
  };

  static base::Result<std::unique_ptr<Nginx>> Start(const Options& options);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // "https://127.0.0.1:<port>"
  std::string URL() const;
  // "http://127.0.0.1:<port>" with Options::plainHTTP, else empty.
  std::string PlainURL() const;
  // The CA certificate (PEM) to trust, for SSL_CERT_FILE.
  std::string CAFile() const { return work_ + "/ca.pem"; }
  // Every request answered so far, oldest first. nginx writes an entry once the response has
  // left, which may be after the client that asked has read it and gone, so this waits until no
  // entry has come for a moment.
  std::vector<Access> Log() const;

 private:
  Nginx(std::string work, int port, int plainPort, Child child)
      : work_(std::move(work)), port_(port), plainPort_(plainPort), child_(std::move(child)) {}
  std::string work_;
  int port_;
  int plainPort_;  // 0 when none
  Child child_;
};

}  // namespace testsupport
