// The choice of serial that the system serial operations share (not part of the library's
// interface).
#pragma once

#include "vlib_ha.h"

namespace vela::serial {

// The cluster's serial of `kind` while high availability runs, none (-1) on a unit with two heads,
// else what `unitSerialGet` (the unit's own serial of that kind) gives.
inline int SystemSerialGet(char *buf, int size, int kind, int (*unitSerialGet)(char *, int)) {
    if (HAIsRunning() == 1) {
        return HAClusterSerialGet(buf, size, kind);
    }
    if (SupportDualHead() == 1) {
        return -1;
    }
    return unitSerialGet(buf, size);
}

}  // namespace vela::serial
