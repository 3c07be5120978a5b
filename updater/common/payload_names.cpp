// The payload's names: the predicates the placement and the journal's reader share.
#include "updater/common/payload_names.h"

#include <algorithm>
#include <iterator>

namespace updater {

// Splits at each blank and also compares the text after the last one (`at` may equal the size): "a
// b" and "b" give "a", then "b" and true; an empty `names` holds one empty name.
bool AmongNames(std::string_view names, std::string_view name) {
    for (size_t at = 0; at <= names.size();) {
        const size_t end = std::min(names.find(' ', at), names.size());
        if (names.substr(at, end - at) == name) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool IsPayloadSource(std::string_view name) {
    return std::any_of(std::begin(kPayloadMoves), std::end(kPayloadMoves),
                       [name](const PayloadMove &move) { return name == move.source; });
}

bool AreKeptPayloadNames(const std::string &names) {
    std::string seen;
    // A blank at the end adds no name, but two blanks together give an empty one, which is unknown
    // and refuses the list; an empty list is accepted.
    for (size_t at = 0; at < names.size();) {
        const size_t end = std::min(names.find(' ', at), names.size());
        const std::string name = names.substr(at, end - at);
        const bool known = name == kVelaChecksumFileName ||
                           std::any_of(std::begin(kPlacedNames), std::end(kPlacedNames),
                                       [&name](const char *placed) { return name == placed; });
        if (!known || AmongNames(seen, name)) {
            return false;
        }
        // `seen` keeps the accepted names so that a repeat is refused.
        seen.append(seen.empty() ? "" : " ").append(name);
        at = end + 1;
    }
    return true;
}

}  // namespace updater
