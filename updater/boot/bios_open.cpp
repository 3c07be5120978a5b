// VELABiosOpen: opens the hardware driver device read-write for its requests.
#include <fcntl.h>

#include "updater/boot/bios.h"
#include "vlib_platform.h"

int VELABiosOpen(void) {
    return open(vela::platform::kHardwareDevice, O_RDWR | O_CLOEXEC);
}
