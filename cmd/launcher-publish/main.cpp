// launcher-publish: turns a build folder into a release on a release service tree, changes the
// tree's policy, checks a tree, and removes what no release needs any more.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/launcher-publish/byte_size.h"
#include "cmd/launcher-publish/publish_release.h"
#include "cmd/launcher-publish/read_text.h"
#include "cmd/launcher-publish/reporter.h"
#include "cmd/launcher-publish/signing_key.h"
#include "cmd/launcher-publish/upload_plan.h"
#include "cmd/launcher-publish/verify.h"
#include "cmd/launcher-publish/verify_service.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"
#include "internal/release/base64.h"
#include "internal/release/ed25519.h"
#include "internal/release/envelope.h"
#include "internal/release/identity.h"

namespace {

// Empty items are dropped, so "1.0,,1.1," gives two versions and an empty text gives an empty
// list, which later reads as no withdrawal asked for. Spaces are kept: "1.0, 1.1" gives " 1.1" as
// its second item.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// A file without messages is a success with an empty list, not an error; that is how an empty file
// clears the current messages.
base::Result<std::vector<std::string>> ReadMessages(const std::string& path) {
  auto text = publisher::ReadText(path);
  if (!text) return base::FailWrap("cannot read messages file " + path, text.error());
  // Blank lines, and the "\r" of a notes file written on Windows, are not messages.
  return publisher::NonEmptyLines(*text);
}

// Serves as the default of -chunk-min-size and as the mark that the option was left alone: main
// compares the given text with this one when there is no -from.
constexpr const char* kChunkMinSizeText = "16MiB";
// Ties the text above to the number the publisher uses: 16 << 20 is 16777216 bytes, or 16 MiB.
// Changing one without the other stops the build, though the text itself still has to be matched
// by hand.
static_assert(publisher::kDefaultChunkMinSize == 16 << 20);

// Exit code 2 is kept for a command line that makes no sense; work that was started and failed
// ends with 1 through Finish.
int Usage(const base::FlagSet& flags, const char* problem) {
  std::fprintf(stderr, "%s\n%s", problem, flags.AfterProblem().c_str());
  return 2;
}

// What each mode does, ahead of the options: the option list alone does not say which go
// together.
constexpr const char* kModes =
    "  -from DIR -version V -to TREE   publish a build folder as the target's new release\n"
    "      ... -dry-run                list what that would change, writing nothing\n"
    "  -to TREE -messages/-withdraw/-keep/-sign-key   change the tree's policy, publishing "
    "nothing\n"
    "  -to TREE -prune                 remove blobs and manifests no release needs any more\n"
    "  -to TREE|URL -verify            check a tree or a live service, changing nothing\n"
    "  -to TREE -upload-plan DIR       plan an upload for scripts/upload-release\n"
    "  -gen-key FILE | -pubkey FILE    make a signing key, or print a key's public key\n"
    "  -version                        print this program's version\n";

// Turns the outcome of a mode into the process's exit code, logging the error's text on failure.
// Functions that return a Result rather than a Status pass their error through std::unexpected to
// get here.
int Finish(const base::Status& done) {
  if (done) return 0;
  base::LogLine(done.error().Text());
  return 1;
}

// Writes a new signing key (mode 0600, never over an existing file) and prints its public key
// in the form the policyKeys build setting and -trust take.
int GenerateKey(const std::string& path) {
  auto key = publisher::SigningKey::Generate();
  if (!key) return Finish(std::unexpected(key.error()));
  // Saving comes before printing, so a public key that reaches stdout has its private key on disk.
  // In the other order, a failed save could leave a studio trusting a key nobody holds.
  if (auto saved = key->Save(path); !saved) return Finish(saved);
  std::printf("%s\n", release::EncodeBase64(key->PublicKey()).c_str());
  return 0;
}

// Prints the public key of a private key file, in the same form, for a studio that keeps only
// the private key.
int PrintPublicKey(const std::string& path) {
  auto key = publisher::SigningKey::Load(path);
  if (!key) return Finish(std::unexpected(key.error()));
  std::printf("%s\n", release::EncodeBase64(key->PublicKey()).c_str());
  return 0;
}

// True when the command line holds one option and its value, in either spelling.
bool StandsAlone(const std::vector<std::string>& args) {
  // Counts raw arguments, not parsed options: {"-gen-key", "k.pem"} passes by its size of 2,
  // {"-gen-key=k.pem"} by its '='. Adding -to and a folder to the first makes 4 and is refused.
  return args.size() == 2 || (args.size() == 1 && args[0].find('=') != std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  publisher::PublishRequest request;
  std::string withdraw, messagesFile;
  bool quiet = false, verify = false;
  // A process can be started with argc 0, in which case argv[0] is null and must not become the
  // program's name.
  base::FlagSet flags(argc > 0 ? argv[0] : "launcher-publish");
  flags.String("from", &request.from, "", "build folder to publish");
  flags.String("to", &request.to, "",
               "release service tree to write; with -verify also the https:// URL of a service");
  flags.String("version", &request.version, "",
               "release version; alone, print this program's version instead");
  // With a default, the target is filled in even when the option is absent, so the checks for
  // stray options further down do not test it.
  flags.String("target", &request.target, "darwin-amd64", "target name, or android-content");
  flags.String("client-version", &request.clientVersion, "",
               "client version, when it differs from the release version");
  flags.String("withdraw", &withdraw, "",
               "comma-separated client versions that may no longer play");
  flags.String(
      "messages", &messagesFile, "",
      "file of service messages, one per line, replacing the current ones (empty file clears)");
  // 0 stands for "not given" here and in each mode check below, so asking for -keep 0 is the same
  // as leaving the option out.
  flags.Int("keep", &request.keep, 0,
            "keep at most this many supported versions for the target, withdrawing the oldest");
  flags.Strings("exclude", &request.exclude,
                "leave out build paths matching this pattern (* within a name, ** across folders)");
  std::string chunkMinSize;
  // Held as text until the publish branch parses it, because both a plain byte count and a form
  // such as 16MiB are accepted.
  flags.String("chunk-min-size", &chunkMinSize, kChunkMinSizeText,
               "with -from: write a chunk index beside each blob of at least this size (16MiB, "
               "or bytes), so launchers fetch only the chunks a change touched; 0 or off: none");
  flags.String("cut-hints", &request.cutHints, "",
               "with -from: file of \"<offset> <path>\" lines, where chunks of a build file must "
               "begin (its assets' starts)");
  flags.Bool("dry-run", &request.dryRun, false,
             "with -from: judge and hash the build, list what would change against the target's "
             "current release, and write nothing");
  flags.Bool("verify", &verify, false, "check the tree given with -to and change nothing");
  flags.Bool(
      "prune", &request.prune, false,
      "remove blobs (with their chunk indexes) and manifests that no release needs any more");
  flags.Duration("grace", &request.grace, std::chrono::hours(24),
                 "how long a manifest the policy no longer names is kept, and stale temporaries");
  flags.Bool("quiet", &quiet, false, "report nothing but errors");
  std::string genKey;
  std::vector<std::string> trust;
  flags.Strings("sign-key", &request.signKeys,
                "Ed25519 private key (PEM) that signs the policy into policy.signed.json");
  flags.String("expires", &request.expires, "",
               "signed policy expiry, at least an hour ahead: a duration from now (720h), a UTC "
               "time (2027-03-01T00:00:00Z) or never; default: the tree's current expiry");
  flags.Int("serial", &request.serial, 0,
            "with -sign-key: the signed policy's serial, above the tree's; needed when the tree's "
            "envelope is missing or not signed by these keys");
  flags.String("channel", &request.channel, "",
               "the channel the signed policy is for (default: the tree's, or live); with "
               "-verify: the channel policy.signed.json must be for");
  flags.String("gen-key", &genKey, "",
               "write a new Ed25519 private key to this file and print its public key");
  std::string pubKey;
  flags.String("pubkey", &pubKey, "",
               "print the base64 public key of this Ed25519 private key file (PEM)");
  flags.Strings("trust", &trust,
                "with -verify: a base64 public key (or a comma-separated list, as policyKeys "
                "takes) whose signature policy.signed.json must carry");
  std::string uploadPlan;
  bool force = false;
  flags.String("upload-plan", &uploadPlan, "",
               "for scripts/upload-release: plan the upload of the tree given with -to over the "
               "remote copied into this folder");
  flags.Bool("force", &force, false,
             "with -upload-plan: upload a lower serial, or a tree without policy.signed.json "
             "over a remote with one, with a warning");
  flags.Describe(kModes);
  flags.PointAfterProblems("run launcher-publish -h for the options");
  // Drops the program name. With argc 0 the range starts at argv itself and is empty; starting at
  // argv + 1 would put its begin past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Alone, -version asks for this program's version rather than naming a release's.
  if (args.size() == 1 && (args[0] == "-version" || args[0] == "--version")) {
    // printf may only fill stdout's buffer, so a full disk or a closed pipe can show first at the
    // flush. Checking both lets a script that captures the version trust exit code 0.
    if (std::printf("%s\n", release::kProgramVersion) < 0 || std::fflush(stdout) != 0) return 1;
    return 0;
  }
  // Asking for help is a success, a parse error is a usage mistake with code 2. Both leave before
  // a key, a tree or a message file is touched.
  switch (flags.Parse(args)) {
    case base::FlagSet::Outcome::kOk:
      break;
    case base::FlagSet::Outcome::kHelp:
      return 0;
    case base::FlagSet::Outcome::kError:
      return 2;
  }
  if (!flags.Rest().empty()) return Usage(flags, "unexpected argument");
  // The two key modes are settled before -to is demanded, since they work on a key file and need
  // no tree.
  if (!genKey.empty()) {
    if (!StandsAlone(args)) return Usage(flags, "-gen-key stands alone");
    return GenerateKey(genKey);
  }
  if (!pubKey.empty()) {
    if (!StandsAlone(args)) return Usage(flags, "-pubkey stands alone");
    return PrintPublicKey(pubKey);
  }
  // The modes from here on work on the tree or service named by -to, so the checks they share come
  // first.
  if (request.to.empty()) return Usage(flags, "-to is required");
  // Zero is allowed and means that age alone protects no file already written. A negative span
  // would move the cut-off into the future.
  if (request.grace.count() < 0) return Usage(flags, "-grace cannot be negative");
  if (request.dryRun && request.from.empty()) return Usage(flags, "-dry-run goes with -from");
  publisher::ConsoleReporter out(stdout, stderr, quiet);
  // Options of other modes are refused instead of ignored, so nobody believes that, say, a
  // -withdraw took effect during an upload plan.
  if (!uploadPlan.empty()) {
    if (verify || !request.from.empty() || !request.version.empty() || !withdraw.empty() ||
        !messagesFile.empty() || request.keep != 0 || request.prune || !request.signKeys.empty() ||
        !trust.empty() || !request.cutHints.empty()) {
      return Usage(flags, "-upload-plan takes -to and -force alone");
    }
    return Finish(publisher::WriteUploadPlan(request.to, uploadPlan, force, out));
  }
  // The upload plan has returned by now, so a -force still set belongs to no mode that uses it.
  if (force) return Usage(flags, "-force goes with -upload-plan");

  // Comes ahead of the branches that write, so combining -verify with a change is refused before
  // the change could begin.
  if (verify) {
    if (!request.from.empty() || !request.version.empty() || !withdraw.empty() ||
        !messagesFile.empty() || request.keep != 0 || request.prune || !request.signKeys.empty() ||
        request.serial != 0 || !request.cutHints.empty()) {
      return Usage(flags, "-verify takes -to alone");
    }
    publisher::VerifyOptions options;
    // Each -trust may hold a comma-separated list and the option may be repeated; the keys pool
    // into one list. One malformed key ends the run as a usage error before the tree is looked at.
    for (const auto& list : trust) {
      auto keys = release::ParsePolicyKeys(list);
      if (!keys) return Usage(flags, ("-trust: " + keys.error().Text()).c_str());
      options.trust.insert(options.trust.end(), keys->begin(), keys->end());
    }
    options.channel = request.channel;
    auto faults = publisher::IsServiceURL(request.to)
                      ? publisher::VerifyService(request.to, options, out)
                      : publisher::VerifyTree(request.to, options, out);
    // Two kinds of bad outcome end in 1: an error means the check itself could not be completed
    // and is logged here, while a count above zero means it ran and found faults.
    if (!faults) return Finish(std::unexpected(faults.error()));
    return *faults == 0 ? 0 : 1;
  }

  // Withdrawals and messages are gathered before the branches part, so they can accompany a
  // publish with -from as well as a change of policy alone.
  request.withdraw = SplitList(withdraw);
  if (!messagesFile.empty()) {
    auto messages = ReadMessages(messagesFile);
    if (!messages) return Finish(std::unexpected(messages.error()));
    // Assigned even when the list is empty: the field then holds a value, which separates "clear
    // the messages" from "leave them as they are".
    request.messages = std::move(*messages);
    request.messagesFile = messagesFile;
  }
  // A -from decides the mode, whatever policy options come with it; they travel inside the
  // request, as does -prune.
  if (!request.from.empty()) {
    if (request.version.empty()) return Usage(flags, "-from needs -version");
    auto size = publisher::ParseByteSize(chunkMinSize);
    if (!size) return Usage(flags, ("-chunk-min-size: " + size.error().Text()).c_str());
    request.chunkMinSize = *size;
    return Finish(publisher::PublishRelease(request, out));
  }
  // Without -from these options would do nothing, so they are refused. The chunk size is compared
  // as text: "8MiB" is noticed, while "16MiB" spelled out looks the same as the default.
  if (!request.version.empty() || !request.clientVersion.empty() || !request.exclude.empty() ||
      !request.cutHints.empty() || chunkMinSize != kChunkMinSizeText) {
    return Usage(flags,
                 "-version, -client-version, -exclude, -cut-hints and -chunk-min-size need -from");
  }
  if (!trust.empty()) return Usage(flags, "-trust goes with -verify");
  // One policy option is enough to choose this branch, and the first test asks whether messages
  // were given, not whether there are some. A -prune given alongside stays in the request;
  // PruneTree below is reached only when no policy option is set.
  if (request.messages || !request.withdraw.empty() || request.keep != 0 ||
      !request.signKeys.empty() || !request.channel.empty()) {
    return Finish(publisher::AmendPolicy(request, out));
  }
  if (request.prune) return Finish(publisher::PruneTree(request, out));
  // Reached by, for example, -to TREE with nothing else: valid options that ask for no work count
  // as a usage mistake, so a script does not take them for success.
  return Usage(flags,
               "nothing to do: give -from, -messages, -withdraw, -keep, -sign-key, -prune, "
               "-verify or -gen-key");
}
