// IsUsbdock: whether this is a USB-dock model, read once and remembered for the process.
#include "updater/common/is_usbdock.h"

#include "vlib_file.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater";

}  // namespace

int IsUsbdock(void) {
    static const int usbdock = VLIBCConfKeyIsYes("usbdock") == 1 ? 1 : 0;
    return usbdock;
}
