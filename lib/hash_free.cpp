// VLIBCSzHashFree: releases a hash's one block; null is fine.
#include <cstdlib>

#include "vlib_szhash.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/hash_free";
}  // namespace

extern "C" void VLIBCSzHashFree(VLIBSzHash *hash) {
    free(hash);
}
