// VELAHwCommand: sends one hardware command to the hardware controller, as its byte over the
// serial line on models that have one, else as the driver's command request; the descriptor is
// closed on every path.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "updater/boot/bios.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "boot/hw_command";

// Whether the model reaches its hardware controller over the serial line; read once.
bool HasSerialLine() {
    static const bool hasSerialLine = VLIBCConfKeyIsYes("supportuart2") == 1;
    return hasSerialLine;
}

// The byte that carries `command` on the serial line; 0 for a command it cannot carry.
char SerialByte(int command) {
    switch (command) {
        case kHwCommandRCPowerOn:
            return 'q';
        case kHwCommandRCPowerOff:
            return 'p';
        default:
            return 0;
    }
}

// 9600 baud both ways, 8 data bits, no parity, one stop bit, receiver on, modem lines and
// hardware flow control off, no local modes; applied at once.
bool SetUpSerialLine(int fd) {
    struct termios settings {};
    if (tcgetattr(fd, &settings) != 0) {
        memset(&settings, 0, sizeof(settings));
    }
    if (cfsetispeed(&settings, B9600) != 0 || cfsetospeed(&settings, B9600) != 0) {
        return false;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_lflag = 0;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

int SendOverSerialLine(int command) {
    const char byte = SerialByte(command);
    if (byte == 0) {
        VLOG(LOG_ERR, "no serial line byte for hardware command 0x%x", command);
        return -1;
    }
    vela::UniqueFd line(open(vela::platform::kControllerSerialLine, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line) {
        const int error = errno;
        VLOG_BARE(LOG_ERR, "open uart2 error, error=(%d)%s", error, strerror(error));
        return -1;
    }
    if (!SetUpSerialLine(line.get())) {
        return -1;
    }
    if (VLIBCProcWrite(line.get(), &byte, 1) > 0) {
        return 0;
    }
    const int error = errno;
    VLOG_BARE(LOG_ERR, "write to uart2 error, error=(%d)%s", error, strerror(error));
    return -1;
}

int SendToDriver(int command, int length, const void *pData) {
    VELA_HW_COMMAND record{};
    const size_t copied = std::min(static_cast<size_t>(length), sizeof(record.data) - 1);
    record.command = static_cast<int64_t>(command);
    record.length = static_cast<int64_t>(copied);
    if (copied > 0) {
        memcpy(record.data, pData, copied);
    }
    vela::UniqueFd device(VELABiosOpen());
    if (!device) {
        return -1;
    }
    return ioctl(device.get(), vela::platform::kHardwareCommandRequest, &record);
}

}  // namespace

int VELAHwCommand(int command, int length, const void *pData) {
    if (length != 0 && pData == nullptr) {
        return -1;
    }
    if (length < 0) {
        return 0;
    }
    return HasSerialLine() ? SendOverSerialLine(command) : SendToDriver(command, length, pData);
}
