#include "internal/update/policy_serial.h"

#include <cerrno>
#include <charconv>

#include "internal/base/io.h"
#include "internal/base/unique_fd.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/regular_file.h"
#include "internal/release/base64.h"
#include "internal/release/ed25519.h"
#include "internal/release/envelope.h"
#include "internal/release/limits.h"

namespace update {

using fs::AtomicFile;

namespace {

std::string SerialPath(const std::string& dir) { return dir + "/" + kPolicySerialFile; }

}  // namespace

base::Result<KeptSerial> ReadPolicySerial(const std::string& dir) {
  const std::string path = SerialPath(dir);
  // Read while the directory's lock is held, from a directory others may write: something
  // planted at the name must not be followed or waited on.
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    if (fd.error().Is(ENOENT)) return KeptSerial{};
    return base::FailWrap(path, fd.error());
  }
  // The longest serial is 19 digits and a line feed, the channel line "channel " and a name and a
  // line feed, a key 44 characters and a line feed, and no more keys are kept than signatures
  // are read; one byte more tells a longer file.
  char text[20 + 8 + release::kMaxChannelBytes + 1 + 45 * release::kMaxSignatures + 1];
  base::FdReader in(fd->Get());
  auto read = base::ReadFull(in, text);
  if (!read) return base::FailWrap(path, read.error());
  const std::size_t got = *read;
  const auto unreadable = [&] { return base::FailWrap(path, base::Error("not a policy serial")); };
  if (got == sizeof text) return unreadable();
  KeptSerial kept;
  auto [end, ec] = std::from_chars(text, text + got, kept.serial);
  // Exactly what KeepPolicySerial writes: digits of a positive number, then one line feed.
  if (ec != std::errc() || end == text || text[0] == '-' || text[0] == '0' || end == text + got ||
      *end != '\n') {
    return unreadable();
  }
  std::string_view rest(end + 1, text + got);
  constexpr std::string_view kChannel = "channel ";
  if (rest.starts_with(kChannel)) {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) return unreadable();
    kept.channel = rest.substr(kChannel.size(), eol - kChannel.size());
    if (!release::ValidChannel(kept.channel)) return unreadable();
    rest.remove_prefix(eol + 1);
  }
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) return unreadable();
    auto key = release::DecodeBase64(rest.substr(0, eol));
    if (!key || key->size() != release::kEd25519KeySize) return unreadable();
    kept.keys.push_back(std::move(*key));
    rest.remove_prefix(eol + 1);
  }
  return kept;
}

base::Status KeepPolicySerial(const std::string& dir, const KeptSerial& kept) {
  const std::string path = SerialPath(dir);
  std::string text = std::to_string(kept.serial) + "\n";
  if (!kept.channel.empty()) text += "channel " + kept.channel + "\n";
  for (const auto& key : kept.keys) text += release::EncodeBase64(key) + "\n";
  if (auto st = AtomicFile(path, text, 0600); !st) {
    return base::FailWrap(path, st.error());
  }
  return {};
}

}  // namespace update
