/*
 * Settles which channel a signing is for, from the option, the tree's own envelope or the signer's
 * existing value, in that order, and refuses an option that contradicts the tree. The signer is
 * changed only once the checks have passed.
 */
#include "cmd/launcher-publish/channel.h"

#include "internal/base/quote.h"
#include "internal/release/envelope.h"

namespace publisher {

void ChooseChannel(const std::string& tree, const std::string& requested,
                   std::optional<Signer>& signer, Problems& problems) {
  if (!signer) {
    if (!requested.empty()) {
      problems.Add("-channel needs -sign-key: only a signed policy names its channel");
    }
    return;
  }
  const std::string option = "-channel " + base::QuoteShort(requested) + ": ";
  if (!requested.empty() && !release::ValidChannel(requested)) {
    problems.Add(option +
                 "give 1 to 64 lower-case letters, digits, \"-\", \"_\" or \".\", starting with a "
                 "letter or a digit");
    return;
  }
  auto previous = LoadEnvelope(tree);
  // An envelope that fails to load and one that is absent both count as unrecorded, so neither
  // blocks the requested channel here.
  const bool recorded = previous && *previous;
  if (recorded && !requested.empty() && (*previous)->Channel != requested) {
    problems.Add(option + "the tree is signed for channel " + base::Quote((*previous)->Channel) +
                 ", whose launchers would take this policy for theirs; publish each channel to "
                 "a tree of its own");
    return;
  }
  if (!requested.empty()) {
    signer->channel = requested;
  } else if (recorded) {
    signer->channel = (*previous)->Channel;
  }
}

}  // namespace publisher
