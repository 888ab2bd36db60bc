/*
 * Runs a throwaway nginx on loopback for tests, on top of a small child-process wrapper.
 * Nginx::Start makes a private directory under /tmp, has openssl write certificates there, then
 * picks a port, writes the config and spawns the server, trying up to five times. That directory
 * is the shared state: config, keys and logs live in it, Log parses the access log from it, and
 * the destructor stops nginx before deleting it. A Child owns its process until Wait or Ended
 * reaps it; from then on the stored status and resource figures answer for it.
 */
#include "tests/nginx_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "internal/base/error.h"
#include "tests/files.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;

// Adds user and system time, so 1.5 s in user code and 0.25 s in the kernel give 1.75.
double CpuSecondsOf(const struct rusage& u) {
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Folds both endings into one number, as a shell does: exit code 3 gives 3, death by SIGKILL (9)
// gives 137. Zero therefore means a normal, successful exit.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs a tool to its end; its error output joins the failure message.
base::Status RunTool(const std::vector<std::string>& argv, const std::string& work) {
  // Start truncates this file for each tool, so a failure message holds only the output of the
  // tool that failed.
  const std::string err = work + "/tool.err";
  auto child = Child::Start(argv, CleanEnvironment(), "", err);
  if (!child) return std::unexpected(child.error());
  if (int status = child->Wait(); status != 0) {
    return base::Fail(argv[0] + " exited with " + std::to_string(status) + ": " + ReadAll(err));
  }
  return {};
}

// Port 0 lets the kernel choose; the port is free again once this socket closes, and nginx
// takes it a moment later (a clash is retried by the caller).
base::Result<int> FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::FailErrno(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  // Saved first because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (port < 0) return base::FailErrno(err);
  return port;
}

// A completed connect shows that something is listening on the port. No TLS handshake is made, so
// this works for the HTTPS and the plain listener alike.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A CA and a leaf it signed, both EC P-256 (quick to make), valid two days. The leaf names the
// loopback address and "localhost" as subject alternative names, which is what verification
// checks; the common name alone would not do.
base::Status MakeCertificates(const std::string& w) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before openssl reads it.
  std::ofstream(w + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                      "basicConstraints=CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature\n"
                                      "extendedKeyUsage=serverAuth\n";
  // The order matters: the CA key and certificate come first, then the server's key and signing
  // request, and the last step signs that request with the CA. The extension file is applied in
  // that signing step.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       w + "/ca.key",
       "-out",
       w + "/ca.pem",
       "-days",
       "2",
       "-subj",
       "/CN=Throwaway Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", w + "/server.key", "-out", w + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", w + "/server.csr", "-CA", w + "/ca.pem", "-CAkey",
       w + "/ca.key", "-CAcreateserial", "-out", w + "/server.pem", "-days", "2", "-extfile",
       w + "/server.ext"},
  };
  for (const auto& argv : steps) {
    RETURN_IF_ERROR(RunTool(argv, w));
  }
  return {};
}

// Every path nginx would otherwise take from its compiled-in prefix (pid file, logs, temporary
// folders) points into the private directory, so the fixture never touches the system's nginx.
// The access log records what the tests count: the target, status, body bytes and Range.
void WriteConfig(const std::string& w, int port, int plainPort, const Nginx::Options& o) {
  // The text is sure to be on disk only when this stream closes on return, so nginx must be
  // started after this function, not from within it.
  std::ofstream conf(w + "/nginx.conf");
  // Run as root, nginx would hand its workers to "nobody", who cannot read a private docroot.
  if (::geteuid() == 0) conf << "user root;\n";
  // With the daemon off, the nginx master stays the very process that was spawned, so the Child's
  // pid is the right one to signal and reap.
  conf << "daemon off;\n"
          "worker_processes 2;\n"
          "pid "
       << w << "/nginx.pid;\n"
       << "error_log " << w << "/error.log warn;\n"
       << "events { worker_connections 256; }\n"
          "http {\n"
          "  log_format fixture '$request_uri $status $body_bytes_sent \"$http_range\"';\n"
          "  access_log "
       << w << "/access.log fixture;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << temp << "_temp_path " << w << "/" << temp << ";\n";
  }
  conf << "  default_type application/octet-stream;\n"
          "  sendfile on;\n"
          "  keepalive_requests 10000;\n"
          "  server {\n"
          "    listen 127.0.0.1:"
       << port << " ssl;\n";
  // The plain listener joins the same server block, so both ports share the docroot and the rate
  // limit. Zero means no plain port was asked for.
  if (plainPort > 0) conf << "    listen 127.0.0.1:" << plainPort << ";\n";
  conf << "    ssl_certificate " << w << "/server.pem;\n"
       << "    ssl_certificate_key " << w << "/server.key;\n"
       << "    root " << o.docroot << ";\n";
  if (!o.limitRate.empty()) conf << "    limit_rate " << o.limitRate << ";\n";
  conf << "    location / { }\n"
          "  }\n"
          "}\n";
}

// The sbin folders are often missing from an ordinary user's PATH, so they are tried first; the
// bare name leaves the search to posix_spawnp.
std::string NginxBinary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "nginx";
}

}  // namespace

// posix_spawn rather than fork: the test process has threads (servers, workers), and after a
// fork only async-signal-safe calls are allowed before exec; the spawn does the redirections
// itself.
base::Result<Child> Child::Start(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const std::string& out,
                                 const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args, envp;
  // The pointers borrow from argv and env, which outlive the spawn call. Both arrays must end in a
  // null pointer, and argv must not be empty, as its first entry names the program.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return base::FailWrap("start " + argv[0], base::Error::FromErrno(rc));
  return Child(pid);
}

// The source gives up its pid, so its destructor neither kills nor waits for the process that now
// belongs to this object.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      peakKiB_(other.peakKiB_),
      cpuSeconds_(other.cpuSeconds_) {}

// A child still running is killed and then reaped, so none outlives its owner or lingers as a
// zombie.
Child::~Child() {
  if (pid_ > 0 && !Ended()) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Reaps at most once: the pid is cleared afterwards, and later calls return the stored status.
// Clearing it also keeps Signal from hitting an unrelated process that was given the same number.
int Child::Wait() {
  if (pid_ > 0) {
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    status_ = DecodeStatus(status);
    peakKiB_ = usage.ru_maxrss;
    cpuSeconds_ = CpuSecondsOf(usage);
    pid_ = -1;
  }
  return status_;
}

bool Child::Ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  struct rusage usage {};
  // With WNOHANG the call returns 0 while the child runs. Once it returns the pid, the child is
  // reaped and its status is gone from the kernel, so everything must be stored here for a later
  // Wait.
  if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
  status_ = DecodeStatus(status);
  peakKiB_ = usage.ru_maxrss;
  cpuSeconds_ = CpuSecondsOf(usage);
  pid_ = -1;
  return true;
}

// Inherited proxy and certificate settings are dropped because they could redirect loopback
// requests or change which CAs are trusted. The extra entries are appended unfiltered, so a caller
// can still set one of these names on purpose.
std::vector<std::string> CleanEnvironment(const std::vector<std::string>& extra) {
  static const char* const kDrop[] = {"http_proxy",    "https_proxy",  "HTTP_PROXY",
                                      "HTTPS_PROXY",   "all_proxy",    "ALL_PROXY",
                                      "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Compares the whole name up to the equals sign, so "http_proxy=x" is dropped while
    // "no_proxy=x" stays.
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const char* d : kDrop) drop = drop || name == d;
    if (!drop) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

base::Result<std::unique_ptr<Nginx>> Nginx::Start(const Options& options) {
  char pattern[] = "/tmp/nginx_fixture.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return base::FailErrno(errno);
  const std::string work = pattern;
  // Every failure after mkdtemp must return through this, or the directory would be left behind.
  auto fail = [&](base::Error e) -> base::Result<std::unique_ptr<Nginx>> {
    stdfs::remove_all(work);
    return std::unexpected(std::move(e));
  };
  if (auto made = MakeCertificates(work); !made) return fail(made.error());

  std::string lastError = "nginx did not start";
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = FreePort();
    if (!port) return fail(port.error());
    int plainPort = 0;
    if (options.plainHTTP) {
      auto second = FreePort();
      if (!second) return fail(second.error());
      // The first probe socket is already closed, so the kernel may hand out the same port again;
      // 40000 twice becomes 40000 and 40001.
      plainPort = *second == *port ? *second + 1 : *second;
    }
    WriteConfig(work, *port, plainPort, options);
    // The -e option covers messages nginx logs before it has read the config, which would
    // otherwise go to its compiled-in log path.
    auto child = Child::Start(
        {NginxBinary(), "-p", work, "-c", work + "/nginx.conf", "-e", work + "/error.log"},
        CleanEnvironment(), "", work + "/stderr.log");
    if (!child) return fail(child.error());
    // Ready once the port accepts; an early exit means the start failed (usually the port was
    // taken in the moment since FreePort), and the next attempt picks another.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !child->Ended()) {
      if (Accepts(*port) && (plainPort == 0 || Accepts(plainPort))) {
        // Ownership of the process and the directory passes to the Nginx object here; its
        // destructor does the cleanup from now on.
        return std::unique_ptr<Nginx>(new Nginx(work, *port, plainPort, std::move(*child)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read before the next attempt truncates stderr.log. A child that is still running but never
    // accepted is killed as it goes out of scope at the end of this round.
    lastError =
        "nginx did not start: " + ReadAll(work + "/error.log") + ReadAll(work + "/stderr.log");
  }
  return fail(base::Error(lastError));
}

Nginx::~Nginx() {
  // SIGTERM is nginx's fast shutdown; the workers go with the master.
  child_.Signal(SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Ended reaps the master as soon as it exits, so the usual shutdown takes far less than the five
  // seconds allowed.
  while (!child_.Ended() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Does nothing if the master was already reaped, since the pid is then cleared; otherwise it
  // makes sure that Wait returns.
  child_.Signal(SIGKILL);
  child_.Wait();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  stdfs::remove_all(work_, ec);
}

std::string Nginx::URL() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string Nginx::PlainURL() const {
  return plainPort_ > 0 ? "http://127.0.0.1:" + std::to_string(plainPort_) : "";
}

// nginx logs a request only once it has finished with it, so a client can have its answer before
// the line is written. The file is reread until two reads 100 ms apart agree, which means that
// requests must have stopped before this is called.
std::vector<Access> Nginx::Log() const {
  std::string text = ReadAll(work_ + "/access.log");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string again = ReadAll(work_ + "/access.log");
    if (again == text) break;
    text = std::move(again);
  }
  std::vector<Access> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Access a;
    std::string target, range;
    // Follows the field order of log_format in WriteConfig, so the two must change together. The
    // line /a?x=1 206 10 "bytes=0-9" gives path /a, query x=1, status 206, 10 bytes and range
    // bytes=0-9.
    fields >> target >> a.status >> a.bytes >> range;
    if (auto q = target.find('?'); q != std::string::npos) {
      a.query = target.substr(q + 1);
      target.resize(q);
    }
    a.path = target;
    if (range.size() >= 2) range = range.substr(1, range.size() - 2);  // drop the quotes
    // nginx logs a missing header as a dash, which becomes an empty range.
    a.range = range == "-" ? "" : range;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace testsupport
