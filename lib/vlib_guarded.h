// Guarded memory for secrets: blocks from libsodium's sodium_malloc (guard pages around them, kept
// out of swap), wiped and released with sodium_free by their owner on every path.
#pragma once

#include <sodium.h>

#include <cstddef>

#include "vlib_scoped.h"

namespace vela {

struct GuardedMemoryTraits {
    static void *InvalidValue() { return nullptr; }
    static void Free(void *memory) { sodium_free(memory); }
};

// A zeroed block of `size` bytes of guarded memory; empty (false) when it could not be allocated.
// libsodium must have been initialised (sodium_init) before one is made.
class GuardedBytes {
  public:
    explicit GuardedBytes(size_t size) : memory_(sodium_malloc(size)) {
        if (memory_) {
            size_ = size;
            sodium_memzero(memory_.get(), size_);
        }
    }
    explicit operator bool() const { return static_cast<bool>(memory_); }
    unsigned char *data() const { return static_cast<unsigned char *>(memory_.get()); }
    size_t size() const { return size_; }

  private:
    Scoped<GuardedMemoryTraits> memory_;
    size_t size_ = 0;
};

}  // namespace vela
