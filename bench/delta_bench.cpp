// Block-level delta updates of a large content pack, each update beside its yardsticks in one
// run, against a local nginx (HTTPS for the launcher, plain HTTP on the same server for zsync,
// which speaks no TLS):
//   Update/<name>   the update of a pack installed at its base version to a new version:
//                   launcher     `launcher -headless` on a copy of the base installation, the new
//                                version published with its chunk index: bytes and requests
//                                from nginx's access log, wall time, CPU (user + system)
//                   whole file   the same update with the tree's chunk indexes hidden, so the
//                                launcher downloads the file whole, as it always has
//                   check        the pass every run makes anyway, whose CPU the delta's is set
//                                against: `launcher -headless` once more on the updated
//                                directory when the pack kept its size (the check hashed the old
//                                pack to find it changed), else `launcher -headless -check` (a
//                                file of another size differs unread)
//                   zsync        `zsync -i <old pack>` of the new pack (zsyncmake's control file
//                                beside it): bytes and requests from the same log
// The updates (bench/pack_corpus.h): assets replaced in place, inserted mid-file, removed,
// re-ordered, everything recompressed, new versions appended, one byte per MiB changed. Each
// publishes the base version into a tree of its own, then the update as the next release, with
// the pack tool's cut hints when the publisher takes them, so the new index names the base as a
// prior version.
//
// Options: LAUNCHER_BENCH_DELTA_MIB (pack size, default 1024), LAUNCHER_BENCH_DELTA_RUNS (timed
// runs of the launcher per update and way, medians reported; default 3),
// LAUNCHER_BENCH_DELTA_ZSYNC=0 (leave zsync out), LAUNCHER_BENCH_DELTA_MODEL=0 (leave out the
// plan worked out in process, bench/delta_model.h, that the launcher's figures are set against),
// LAUNCHER_BENCH_DELTA_VERBOSE=1 (list every request of the launcher's update: name, status, range,
// bytes), LAUNCHER_BENCH_DELTA_KEEP=1 (keep the corpus, the trees and the last update's directory
// for a look afterwards), LAUNCHER_BENCH_DELTA_DIR (where the corpus goes, default /tmp; it needs
// about 12 times the pack size and is removed at the end), LAUNCHER_BENCH_DELTA_RATE (a link's
// speed per connection in nginx's notation, "12500k" for 100 Mbit/s; loopback's own without).
// A table of every update against the
// goals follows Google Benchmark's own output. Needs `nginx`, `openssl`, `cp`, `cmp`, `zsync` and
// `zsyncmake`.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "bench/delta_model.h"
#include "bench/pack_corpus.h"
#include "tests/nginx_fixture.h"

namespace {

namespace stdfs = std::filesystem;
using deltabench::Update;
using testsupport::Child;

constexpr const char* kPackPath = "data/pack.pak";
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kMB = 1e6;

// Exits through the static destructors, so the temporary tree goes too.
[[noreturn]] void Die(const std::string& why) {
  std::cerr << "delta_bench: " << why << "\n";
  std::exit(1);
}

std::int64_t Setting(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoll(text) : fallback;
}

std::string ReadFile(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Bed {
  stdfs::path base, www, build, installed, game, scratch;
  std::unique_ptr<testsupport::Nginx> server;
  deltabench::Pack pack;
  deltabench::Layout layout;
  std::set<std::string> baseBlobs;
  std::vector<std::string> publishOptions;  // the chunk options this publisher takes
  bool hints = false;

  ~Bed() {
    server.reset();
    if (base.empty()) return;
    if (Setting("LAUNCHER_BENCH_DELTA_KEEP", 0) != 0) {
      std::cerr << "delta_bench: kept " << base.string() << "\n";
    } else {
      stdfs::remove_all(base);
    }
  }
};

// Made ready by TheBed on first use; removed by its destructor at exit, even on Die.
Bed bed;

struct Ran {
  double seconds = 0;
  double cpu = 0;
  int status = 0;
};

// Runs a program to its end, its output in the scratch folder; a failure ends the benchmark.
Ran Run(const std::vector<std::string>& argv, const std::string& what, bool mustSucceed = true) {
  Bed& b = bed;
  const std::string out = (b.scratch / "out.txt").string();
  const std::string err = (b.scratch / "err.txt").string();
  std::vector<std::string> env;
  if (b.server) env.push_back("SSL_CERT_FILE=" + b.server->CAFile());
  const auto start = std::chrono::steady_clock::now();
  auto child = Child::Start(argv, testsupport::CleanEnvironment(env), out, err);
  if (!child) Die(what + ": " + child.error().Text());
  Ran r;
  r.status = child->Wait();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = child->CpuSeconds();
  if (mustSucceed && r.status != 0) {
    Die(what + " exited with " + std::to_string(r.status) + ":\n" + ReadFile(err) + ReadFile(out));
  }
  return r;
}

// The publisher's options for chunk indexes, when this build's publisher has them: until it
// does, the trees have no indexes and the launcher's figures are the whole-file update's.
void LearnPublisher(Bed& b) {
  Run({LAUNCHER_PUBLISH_BINARY, "-h"}, "launcher-publish -h", false);
  const std::string help = ReadFile(b.scratch / "err.txt") + ReadFile(b.scratch / "out.txt");
  b.hints = help.find("-cut-hints") != std::string::npos;
  // A pack below the default threshold (a smoke run) still gets its index.
  if (help.find("-chunk-min-size") != std::string::npos &&
      b.layout.size < (std::uint64_t{16} << 20)) {
    b.publishOptions = {"-chunk-min-size", "1MiB"};
  }
}

void Publish(const stdfs::path& tree, const std::string& version, const stdfs::path& hints) {
  Bed& b = bed;
  std::vector<std::string> argv{LAUNCHER_PUBLISH_BINARY,
                                "-quiet",
                                "-from",
                                b.build.string(),
                                "-version",
                                version,
                                "-to",
                                tree.string()};
  argv.insert(argv.end(), b.publishOptions.begin(), b.publishOptions.end());
  if (b.hints) argv.insert(argv.end(), {"-cut-hints", hints.string()});
  Run(argv, "launcher-publish of " + tree.filename().string());
}

std::set<std::string> Blobs(const stdfs::path& tree) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(tree / "blobs")) {
    const std::string name = e.path().filename().string();
    if (name.size() == 64) out.insert(name);
  }
  return out;
}

// A copy of `from` that shares its files: every write the launcher and the publisher make is a
// new file renamed into place, so the original stays as it was.
void LinkCopy(const stdfs::path& from, const stdfs::path& to) {
  stdfs::remove_all(to);
  Run({"cp", "-al", from.string(), to.string()}, "cp -al");
}

Bed& TheBed() {
  Bed& b = bed;
  static const bool ready = [&b] {
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(Setting("LAUNCHER_BENCH_DELTA_MIB", 1024)) << 20;
    const char* dirSetting = std::getenv("LAUNCHER_BENCH_DELTA_DIR");
    const std::string where = dirSetting != nullptr && *dirSetting != '\0' ? dirSetting : "/tmp";
    struct statvfs fs {};
    if (::statvfs(where.c_str(), &fs) != 0) Die("cannot read the free space of " + where);
    const double free = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    if (free < 12.0 * static_cast<double>(bytes) + kGiB) {
      Die(where + " has " + std::to_string(static_cast<long long>(free / kGiB)) +
          " GiB free; the corpus needs about 12 times the pack");
    }
    std::string pattern = where + "/delta_bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Die("no temporary directory in " + where);
    b.base = pattern;
    b.www = b.base / "www";
    b.build = b.base / "build";
    b.installed = b.base / "installed";
    b.game = b.base / "game";
    b.scratch = b.base / "scratch";
    for (const auto& d : {b.www, b.build / "data", b.scratch}) stdfs::create_directories(d);

    b.pack = deltabench::BasePack(bytes, 19);
    b.layout = deltabench::LayOut(b.pack);
    LearnPublisher(b);
    std::ofstream(b.build / "quarrowen-client") << "#!/bin/sh\n";
    stdfs::permissions(b.build / "quarrowen-client", stdfs::perms::owner_all,
                       stdfs::perm_options::add);
    auto written = deltabench::WritePack((b.build / kPackPath).string(), b.pack,
                                         (b.base / "hints-base.txt").string(), kPackPath);
    if (!written) Die(written.error().Text());
    Publish(b.www / "base", "1.0.0", b.base / "hints-base.txt");
    b.baseBlobs = Blobs(b.www / "base");

    const char* rate = std::getenv("LAUNCHER_BENCH_DELTA_RATE");
    auto server = testsupport::Nginx::Start({b.www.string(), rate ? rate : "", true});
    if (!server) Die(server.error().Text());
    b.server = std::move(*server);
    Run({LAUNCHER_BINARY, "-headless", "-dir", b.installed.string(), "-update-url",
         b.server->URL() + "/base"},
        "the base installation");
    return true;
  }();
  (void)ready;
  return b;
}

// What one run asked of the server.
struct Traffic {
  std::int64_t bytes = 0;  // body bytes, every request of the run
  int requests = 0;
  std::int64_t indexBytes = 0;
  int indexRequests = 0;
  int blobRequests = 0;             // of the new pack's blob: ranges, or the whole
  std::vector<std::string> ranges;  // "<file> <status> <range or -> <bytes>", in order
};

std::size_t LogMark() { return TheBed().server->Log().size(); }

// The requests since `mark`. nginx logs a request once it is done with it, which for a
// connection the client dropped can come a moment after the client has gone: the log is read
// until it stops growing.
Traffic Since(std::size_t mark, const std::string& blobPath) {
  std::vector<testsupport::Access> log = TheBed().server->Log();
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto again = TheBed().server->Log();
    quiet = again.size() == log.size() ? quiet + 1 : 0;
    log = std::move(again);
  }
  Traffic t;
  for (std::size_t i = mark; i < log.size(); ++i) {
    const auto& a = log[i];
    t.bytes += a.bytes;
    ++t.requests;
    t.ranges.push_back(a.path.substr(a.path.rfind('/') + 1, 12) + " " + std::to_string(a.status) +
                       " " + (a.range.empty() ? "-" : a.range) + " " + std::to_string(a.bytes));
    if (a.path == blobPath + ".chunks" || a.path == blobPath + ".zsync") {
      t.indexBytes += a.bytes;
      ++t.indexRequests;
    } else if (a.path == blobPath) {
      ++t.blobRequests;
    }
  }
  return t;
}

struct Row {
  std::string title;
  std::uint64_t size = 0;       // of the new pack
  std::uint64_t changed = 0;    // the yardstick of "about the change"
  std::uint64_t sites = 0;      // of a scattered edit
  std::uint64_t indexSize = 0;  // of the new pack's index, 0 when none
  Traffic delta, whole, zsync;
  double deltaSeconds = 0, wholeSeconds = 0, checkSeconds = 0, zsyncSeconds = 0;
  double deltaCpu = 0, wholeCpu = 0, checkCpu = 0, zsyncCpu = 0;
  bool zsyncRan = false;
  bool checkHashes = false;  // the new pack has the old one's size
  std::string name;
  std::optional<deltabench::DeltaModel> model;
};
std::vector<Row> rows;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// Hides the tree's chunk indexes from the server (the launcher then finds none and downloads the
// file whole), or shows them again.
void HideIndexes(const stdfs::path& tree, bool hide) {
  for (const auto& e : stdfs::directory_iterator(tree / "blobs")) {
    const std::string name = e.path().filename().string();
    if (hide && name.ends_with(".chunks")) {
      stdfs::rename(e.path(), tree / "blobs" / (name + ".hidden"));
    } else if (!hide && name.ends_with(".chunks.hidden")) {
      stdfs::rename(e.path(), tree / "blobs" / name.substr(0, name.size() - 7));
    }
  }
}

void BM_Update(benchmark::State& state, const Update& update, int serial) {
  Bed& b = TheBed();
  const stdfs::path tree = b.www / update.name;
  const stdfs::path pack = b.build / kPackPath;
  const stdfs::path hints = b.base / ("hints-" + update.name + ".txt");
  Row row;
  row.name = update.name;
  row.title = update.title;

  // The new version, published over a copy of the base tree.
  LinkCopy(b.www / "base", tree);
  stdfs::remove(pack);
  if (update.flips.empty()) {
    auto written = deltabench::WritePack(pack.string(), update.pack, hints.string(), kPackPath);
    if (!written) Die(written.error().Text());
    row.size = written->size;
  } else {
    auto flipped =
        deltabench::WriteFlipped((b.installed / kPackPath).string(), pack.string(), update.flips);
    if (!flipped) Die(flipped.error().Text());
    stdfs::copy_file(b.base / "hints-base.txt", hints, stdfs::copy_options::overwrite_existing);
    row.size = b.layout.size;
    row.sites = update.flips.size();
  }
  row.changed = deltabench::ChangedBytes(b.pack, update);
  row.checkHashes = row.size == b.layout.size;
  Publish(tree, "1.0." + std::to_string(serial + 1), hints);
  std::string digest;
  for (const auto& d : Blobs(tree)) {
    if (!b.baseBlobs.contains(d)) digest = d;
  }
  if (digest.empty()) Die("the publisher stored no new blob for " + update.name);
  const stdfs::path blob = tree / "blobs" / digest;
  if (stdfs::file_size(blob) != row.size) Die("the new blob is not the new pack");
  const std::string blobPath = "/" + update.name + "/blobs/" + digest;
  if (stdfs::exists(blob.string() + ".chunks"))
    row.indexSize = stdfs::file_size(blob.string() + ".chunks");

  if (Setting("LAUNCHER_BENCH_DELTA_MODEL", 1) != 0) {
    auto oldCuts = deltabench::ReadHints((b.base / "hints-base.txt").string());
    auto newCuts = deltabench::ReadHints(hints.string());
    if (!oldCuts || !newCuts) Die("cannot read the cut hints");
    auto model =
        deltabench::ModelDelta((b.installed / kPackPath).string(), *oldCuts, blob.string(),
                               *newCuts, row.indexSize > 0 ? blob.string() + ".chunks" : "");
    if (!model) Die(model.error().Text());
    row.model = *model;
  }

  const int runs =
      static_cast<int>(std::max<std::int64_t>(1, Setting("LAUNCHER_BENCH_DELTA_RUNS", 3)));
  const std::vector<std::string> launcher{LAUNCHER_BINARY, "-headless",
                                          "-dir",          b.game.string(),
                                          "-update-url",   b.server->URL() + "/" + update.name};
  std::vector<double> deltaTimes, wholeTimes, checkTimes, deltaCpu, wholeCpu, checkCpu;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      LinkCopy(b.installed, b.game);
      std::size_t mark = LogMark();
      Ran d = Run(launcher, "the launcher's update to " + update.name);
      row.delta = Since(mark, blobPath);
      deltaTimes.push_back(d.seconds);
      deltaCpu.push_back(d.cpu);
      if (i == 0)
        Run({"cmp", "-s", blob.string(), (b.game / kPackPath).string()},
            "comparing the updated pack with the release's");
      // Today's check of the old directory: it hashes the old pack only when the sizes agree
      // (a file of another size differs without a read), which a re-check of the updated
      // directory repeats; otherwise it reads the documents alone, as -check does.
      std::vector<std::string> check = launcher;
      if (!row.checkHashes) check.push_back("-check");
      Ran c = Run(check, "the check after " + update.name);
      checkTimes.push_back(c.seconds);
      checkCpu.push_back(c.cpu);

      HideIndexes(tree, true);
      LinkCopy(b.installed, b.game);
      mark = LogMark();
      Ran w = Run(launcher, "the whole-file update to " + update.name);
      row.whole = Since(mark, blobPath);
      HideIndexes(tree, false);
      wholeTimes.push_back(w.seconds);
      wholeCpu.push_back(w.cpu);
    }
    state.SetIterationTime(Median(deltaTimes));
  }
  row.deltaSeconds = Median(deltaTimes);
  row.wholeSeconds = Median(wholeTimes);
  row.checkSeconds = Median(checkTimes);
  row.deltaCpu = Median(deltaCpu);
  row.wholeCpu = Median(wholeCpu);
  row.checkCpu = Median(checkCpu);

  if (Setting("LAUNCHER_BENCH_DELTA_ZSYNC", 1) != 0) {
    const stdfs::path dir = b.www / "zsync" / update.name;
    stdfs::create_directories(dir);
    stdfs::create_hard_link(blob, dir / digest);
    Run({"zsyncmake", "-u", digest, "-o", (dir / (digest + ".zsync")).string(),
         (dir / digest).string()},
        "zsyncmake");
    const stdfs::path out = b.scratch / "zsync.out";
    stdfs::remove(out);
    const std::size_t mark = LogMark();
    Ran z = Run({"zsync", "-q", "-i", (b.installed / kPackPath).string(), "-o", out.string(),
                 b.server->PlainURL() + "/zsync/" + update.name + "/" + digest + ".zsync"},
                "zsync");
    row.zsync = Since(mark, "/zsync/" + update.name + "/" + digest);
    row.zsyncSeconds = z.seconds;
    row.zsyncCpu = z.cpu;
    row.zsyncRan = true;
    Run({"cmp", "-s", blob.string(), out.string()}, "comparing zsync's pack with the release's");
    stdfs::remove(out);
    stdfs::remove(out.string() + ".zs-old");
    stdfs::remove_all(dir);
  }
  // Only the base tree and the installation outlive an update: the page cache and the disk
  // hold one update at a time.
  if (Setting("LAUNCHER_BENCH_DELTA_KEEP", 0) == 0) {
    stdfs::remove_all(tree);
    stdfs::remove_all(b.game);
  }

  const double changed = static_cast<double>(row.changed);
  state.counters["changed_MB"] = changed / kMB;
  state.counters["launcher_MB"] = static_cast<double>(row.delta.bytes) / kMB;
  state.counters["launcher_x_changed"] = static_cast<double>(row.delta.bytes) / changed;
  state.counters["index_KB"] = static_cast<double>(row.delta.indexBytes) / 1e3;
  state.counters["requests"] = row.delta.requests;
  state.counters["whole_s"] = row.wholeSeconds;
  state.counters["x_faster"] = row.deltaSeconds > 0 ? row.wholeSeconds / row.deltaSeconds : 0;
  state.counters["cpu_beyond_check_s_per_GiB"] =
      (row.deltaCpu - row.checkCpu) / (static_cast<double>(row.size) / kGiB);
  if (row.zsyncRan) {
    state.counters["zsync_MB"] = static_cast<double>(row.zsync.bytes) / kMB;
    state.counters["zsync_requests"] = row.zsync.requests;
  }
  rows.push_back(std::move(row));
}

std::string Megabytes(double bytes) {
  char text[32];
  if (bytes < 0.1 * kMB) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, bytes >= 10 * kMB ? "%.0f MB" : "%.2f MB", bytes / kMB);
  }
  return text;
}

std::string Times(double bytes, double of) {
  char text[48];
  std::snprintf(text, sizeof text, "%s (%.3fx)", Megabytes(bytes).c_str(), bytes / of);
  return text;
}

// The goal of bytes fetched for an update, and the figure it is judged on.
struct Goal {
  double most = 0;
  std::string text;
};

Goal BytesGoal(const Row& r) {
  const double perGiB = static_cast<double>(r.size) / kGiB;
  const double changed = static_cast<double>(r.changed);
  if (r.name == "replaced" || r.name == "appended") return {1.10 * changed, "<= 1.10x changed"};
  if (r.name == "inserted") return {1.30 * changed, "<= 1.30x changed"};
  if (r.name == "removed" || r.name == "reordered") return {2 * kMB * perGiB, "<= 2 MB per GiB"};
  if (r.name == "recompressed") {
    return {1.002 * static_cast<double>(r.size), "<= 1.002x the whole file"};
  }
  return {1.1 * static_cast<double>(r.sites) * 65536.0, "<= 1.1 x sites x 64 KiB"};
}

void PrintTable() {
  if (rows.empty()) return;
  std::ostringstream t;
  t << "\nBase pack: " << bed.pack.assets.size() << " assets, " << bed.layout.size
    << " bytes, table of contents " << bed.layout.size - bed.layout.tocOffset << " bytes.\n";
  t << "\n| update | changed | launcher (x changed) | zsync (x changed) | whole file | "
       "requests launcher / zsync | time launcher / whole file | CPU beyond the check |\n"
       "|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    const double changed = static_cast<double>(r.changed);
    char time[96], cpu[64], requests[64];
    std::snprintf(time, sizeof time, "%.2f s / %.2f s (%.1fx)", r.deltaSeconds, r.wholeSeconds,
                  r.deltaSeconds > 0 ? r.wholeSeconds / r.deltaSeconds : 0.0);
    std::snprintf(cpu, sizeof cpu, "%.2f s/GiB",
                  (r.deltaCpu - r.checkCpu) / (static_cast<double>(r.size) / kGiB));
    std::snprintf(requests, sizeof requests, "%d / %s", r.delta.requests,
                  r.zsyncRan ? std::to_string(r.zsync.requests).c_str() : "-");
    std::string changedText = Megabytes(changed);
    if (r.sites > 0) {
      changedText = std::to_string(r.sites) +
                    " sites (x 64 KiB: " + Megabytes(static_cast<double>(r.sites) * 65536.0) + ")";
    }
    const double basis = r.sites > 0 ? static_cast<double>(r.sites) * 65536.0 : changed;
    t << "| " << r.title << " | " << changedText << " | "
      << Times(static_cast<double>(r.delta.bytes), basis) << " | "
      << (r.zsyncRan ? Times(static_cast<double>(r.zsync.bytes), basis) : "-") << " | "
      << Megabytes(static_cast<double>(r.size)) << " | " << requests << " | " << time << " | "
      << cpu << " |\n";
  }
  t << "\nGoals (" << Cores() << " cores):\n";
  for (const Row& r : rows) {
    const Goal g = BytesGoal(r);
    const double bytes = static_cast<double>(r.delta.bytes);
    auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
    t << "  " << r.name << ": bytes " << Megabytes(bytes) << " " << g.text << " ("
      << Megabytes(g.most) << "): " << verdict(bytes <= g.most);
    if (r.zsyncRan && r.name != "scattered") {
      t << "; fewer than zsync's " << Megabytes(static_cast<double>(r.zsync.bytes)) << ": "
        << verdict(r.delta.bytes < r.zsync.bytes);
    }
    const int ranges = r.delta.blobRequests;
    t << "; requests " << r.delta.requests << " (index " << r.delta.indexRequests << ", blob "
      << ranges << ", others " << r.delta.requests - r.delta.indexRequests - ranges
      << "), the index's at most 3: " << verdict(r.delta.indexRequests <= 3);
    if (r.name != "recompressed") {
      const double faster = r.deltaSeconds > 0 ? r.wholeSeconds / r.deltaSeconds : 0;
      char text[160];
      std::snprintf(text, sizeof text,
                    "; %.1fx faster than the whole file (>= 5x): %s (beyond the check's %.2f s: "
                    "%.2f s against %.2f s)",
                    faster, verdict(faster >= 5), r.checkSeconds, r.deltaSeconds - r.checkSeconds,
                    r.wholeSeconds - r.checkSeconds);
      t << text;
    }
    const double cpu = (r.deltaCpu - r.checkCpu) / (static_cast<double>(r.size) / kGiB);
    char text[224];
    std::snprintf(text, sizeof text,
                  "; CPU %.2f s beyond the check's %.2f s, %.2f s/GiB (<= 1.5): %s (the whole-file "
                  "update's: %.2f s/GiB); index %s\n",
                  r.deltaCpu - r.checkCpu, r.checkCpu, cpu, verdict(cpu <= 1.5),
                  (r.wholeCpu - r.checkCpu) / (static_cast<double>(r.size) / kGiB),
                  r.indexSize > 0
                      ? (Megabytes(static_cast<double>(r.indexSize)) + " on the server, " +
                         Megabytes(static_cast<double>(r.delta.indexBytes)) + " fetched")
                            .c_str()
                      : "none");
    t << text;
    if (r.zsyncRan) {
      std::snprintf(text, sizeof text, "    zsync: %.2f s, %.2f s of CPU\n", r.zsyncSeconds,
                    r.zsyncCpu);
      t << text;
    }
    if (r.model) {
      const deltabench::DeltaModel& m = *r.model;
      std::snprintf(text, sizeof text,
                    "    plan: %llu of %llu chunks missing (%s) in %llu ranges; index %s, top %s, ",
                    static_cast<unsigned long long>(m.missingChunks),
                    static_cast<unsigned long long>(m.newChunks),
                    Megabytes(static_cast<double>(m.missingBytes)).c_str(),
                    static_cast<unsigned long long>(m.chunkRanges),
                    Megabytes(static_cast<double>(m.indexBytes)).c_str(),
                    Megabytes(static_cast<double>(m.topBytes)).c_str());
      t << text;
      std::snprintf(text, sizeof text,
                    "%llu of %llu groups missing in %llu ranges: %s of index, %s and %llu "
                    "requests in all%s\n",
                    static_cast<unsigned long long>(m.missingGroups),
                    static_cast<unsigned long long>(m.groups),
                    static_cast<unsigned long long>(m.recordRanges),
                    Megabytes(static_cast<double>(m.indexFetched)).c_str(),
                    Megabytes(static_cast<double>(m.bytes)).c_str(),
                    static_cast<unsigned long long>(m.requests),
                    m.wholeFile ? " (the whole file: over half is missing)" : "");
      t << text;
      if (m.published) {
        t << "    published index: " << (m.sameChunks ? "the same chunks" : "OTHER CHUNKS") << ", "
          << m.priors << " priors, "
          << (m.priorFound ? "the base's cuts among them" : "NONE WITH THE BASE'S CUTS") << "\n";
      }
    }
    if (Setting("LAUNCHER_BENCH_DELTA_VERBOSE", 0) != 0) {
      for (const std::string& line : r.delta.ranges) t << "    launcher: " << line << "\n";
    }
  }
  std::cout << t.str() << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  // Updates are described before the corpus exists, so that a filter can pick among them; the
  // descriptions depend only on the pack size, as TheBed's do.
  const std::uint64_t bytes = static_cast<std::uint64_t>(Setting("LAUNCHER_BENCH_DELTA_MIB", 1024))
                              << 20;
  const deltabench::Pack base = deltabench::BasePack(bytes, 19);
  static const std::vector<Update> updates =
      deltabench::Updates(base, deltabench::LayOut(base).size, 1919);
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const Update& u = updates[i];
    benchmark::RegisterBenchmark(
        ("Update/" + u.name).c_str(),
        [&u, i](benchmark::State& s) { BM_Update(s, u, static_cast<int>(i)); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  benchmark::Shutdown();
  return 0;
}
