// launcher-publish: turns a build folder into a release on a release service tree, changes the
// tree's policy, checks a tree, and removes what no release needs any more.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/launcher-publish/publish_release.h"
#include "cmd/launcher-publish/reporter.h"
#include "cmd/launcher-publish/verify.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"

namespace {

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

base::Result<std::vector<std::string>> ReadMessages(const std::string& path) {
  std::ifstream in(path);
  if (!in) return base::Fail("cannot read messages file " + path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

int Usage(const base::FlagSet& flags, const char* problem) {
  std::fprintf(stderr, "%s\n%s", problem, flags.Usage().c_str());
  return 2;
}

int Finish(const base::Status& done) {
  if (done) return 0;
  base::LogLine(done.error().Text());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  publisher::PublishRequest request;
  std::string withdraw, messagesFile;
  bool quiet = false, verify = false;
  base::FlagSet flags(argc > 0 ? argv[0] : "launcher-publish");
  flags.String("from", &request.from, "", "build folder to publish");
  flags.String("to", &request.to, "", "release service tree to write");
  flags.String("version", &request.version, "", "release version");
  flags.String("target", &request.target, "darwin-amd64", "target name, or android-content");
  flags.String("client-version", &request.clientVersion, "",
               "client version, when it differs from the release version");
  flags.String("withdraw", &withdraw, "", "comma-separated client versions that may no longer play");
  flags.String("messages", &messagesFile, "",
               "file of service messages, one per line, replacing the current ones (empty file clears)");
  flags.Int("keep", &request.keep, 0,
            "keep at most this many supported versions for the target, withdrawing the oldest");
  flags.Strings("exclude", &request.exclude,
                "leave out build paths matching this pattern (* within a name, ** across folders)");
  flags.Bool("verify", &verify, false, "check the tree given with -to and change nothing");
  flags.Bool("prune", &request.prune, false,
             "remove blobs and manifests that no release needs any more");
  flags.Duration("grace", &request.grace, std::chrono::hours(24),
                 "how long a manifest the policy no longer names is kept, and stale temporaries");
  flags.Bool("quiet", &quiet, false, "report nothing but errors");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case base::FlagSet::Outcome::kOk: break;
    case base::FlagSet::Outcome::kHelp: return 0;
    case base::FlagSet::Outcome::kError: return 2;
  }
  if (!flags.Rest().empty()) return Usage(flags, "unexpected argument");
  if (request.to.empty()) return Usage(flags, "-to is required");
  if (request.grace.count() < 0) return Usage(flags, "-grace cannot be negative");
  publisher::ConsoleReporter out(stdout, stderr, quiet);

  if (verify) {
    if (!request.from.empty() || !request.version.empty() || !withdraw.empty() ||
        !messagesFile.empty() || request.keep != 0 || request.prune) {
      return Usage(flags, "-verify takes -to alone");
    }
    auto faults = publisher::VerifyTree(request.to, {}, out);
    if (!faults) return Finish(std::unexpected(faults.error()));
    return *faults == 0 ? 0 : 1;
  }

  request.withdraw = SplitList(withdraw);
  if (!messagesFile.empty()) {
    auto messages = ReadMessages(messagesFile);
    if (!messages) return Finish(std::unexpected(messages.error()));
    request.messages = std::move(*messages);
    request.messagesFile = messagesFile;
  }
  if (!request.from.empty()) {
    if (request.version.empty()) return Usage(flags, "-from needs -version");
    return Finish(publisher::PublishRelease(request, out));
  }
  if (!request.version.empty() || !request.clientVersion.empty() || !request.exclude.empty()) {
    return Usage(flags, "-version, -client-version and -exclude need -from");
  }
  if (request.messages || !request.withdraw.empty() || request.keep != 0) {
    return Finish(publisher::AmendPolicy(request, out));
  }
  if (request.prune) return Finish(publisher::PruneTree(request, out));
  return Usage(flags, "nothing to do: give -from, -messages, -withdraw, -keep, -prune or -verify");
}
