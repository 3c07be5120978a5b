// Attaches an image file to a free loop device that detaches itself once its last user (an open
// descriptor or a mount) is gone, so nothing can outlive the sandbox that made it.
#pragma once

#include <sys/types.h>

#include <string>

namespace appliance {

// Attaches `image` with autoclear set and returns the open loop descriptor, storing the loop
// device's number in `device`. On failure prints why on standard error and returns -1.
int AttachAutoclear(const std::string &image, dev_t *device);

}  // namespace appliance
