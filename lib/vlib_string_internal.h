// The tokenising loop that the string-list splitters share (not part of the library's interface).
#pragma once

#include <cstring>

#include "vlib_error.h"
#include "vlib_scoped.h"
#include "vlib_szlist.h"

namespace vela::str {

// Appends to `*plist` every token that `cut` (a strsep-like call: the next token of `*cursor`,
// the cursor moved past it, null when none is left) finds in a copy of `s`; `s` is not changed.
// Returns the number appended; -1 on a bad parameter (0x0D00) or no memory (0x0200), recorded for
// `unit` at `line` (the calling operation's own place), or after a failed append (which records its
// own code).
template <class Cut>
int AppendTokens(const char *unit, int line, const char *s, const char *delims, VLIBSzList **plist,
                 Cut cut) {
    if (delims == nullptr || plist == nullptr || s == nullptr || *plist == nullptr) {
        VLIBCErrSet(VLIB_ERR_BAD_PARAM, unit, line);
        return -1;
    }
    UniqueMalloc<char> copy(strdup(s));
    if (!copy) {
        VLIBCErrSet(VLIB_ERR_NO_MEMORY, unit, line);
        return -1;
    }
    char *cursor = copy.get();
    int appended = 0;
    while (const char *token = cut(&cursor, delims)) {
        if (VLIBCSzListPush(plist, token) < 0) {
            return -1;
        }
        ++appended;
    }
    return appended;
}

}  // namespace vela::str
