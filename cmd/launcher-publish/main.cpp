// launcher-publish: turns a build folder into a release on a release service tree.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/launcher-publish/publish_release.h"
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

}  // namespace

int main(int argc, char** argv) {
  publisher::PublishRequest request;
  std::string withdraw, messagesFile;
  bool quiet = false;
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
  flags.Bool("quiet", &quiet, false, "report nothing but errors");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case base::FlagSet::Outcome::kOk: break;
    case base::FlagSet::Outcome::kHelp: return 0;
    case base::FlagSet::Outcome::kError: return 2;
  }
  if (request.from.empty() || request.to.empty() || request.version.empty()) {
    std::fputs("-from, -to and -version are required\n", stderr);
    std::fputs(flags.Usage().c_str(), stderr);
    return 2;
  }
  request.withdraw = SplitList(withdraw);
  if (!messagesFile.empty()) {
    auto messages = ReadMessages(messagesFile);
    if (!messages) {
      base::LogLine(messages.error().Text());
      return 1;
    }
    request.messages = std::move(*messages);
  }
  auto published = publisher::PublishRelease(request, [&](std::string_view line) {
    if (!quiet) std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  });
  if (!published) {
    base::LogLine(published.error().Text());
    return 1;
  }
  return 0;
}
