// VLIBCSzHashGetValue: the value stored for a key, or null; never touches the error word.
#include "vlib_szhash.h"
#include "vlib_szhash_internal.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/hash_get_value";
}  // namespace

extern "C" const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key) {
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    const int slot = vela::szhash::LookupProbe(hash, key);
    return slot < 0 ? nullptr : hash->slots[slot].value;
}
