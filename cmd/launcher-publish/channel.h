#pragma once

#include <optional>
#include <string>

#include "cmd/launcher-publish/problems.h"
#include "cmd/launcher-publish/signing.h"

namespace publisher {

// The channel a signed publication is for. A tree records its channel in its envelope, so it is
// named once, when the tree is first signed, and every later signing keeps it without being
// told again.
//
// Sets signer->channel to `requested` (-channel) when given, otherwise to the channel of the
// tree's envelope, otherwise to the default. Adds a problem for -channel without a signer, for
// a name ValidChannel refuses, and for a -channel other than the tree's: a tree signed for one
// channel and then another would move that channel's launchers onto a policy meant for the
// other. An envelope that cannot be read is left for the signing itself to report.
void ChooseChannel(const std::string& tree, const std::string& requested,
                   std::optional<Signer>& signer, Problems& problems);

}  // namespace publisher
