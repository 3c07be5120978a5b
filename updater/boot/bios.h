// The BIOS update and RC power, and the small hardware-access layer under them: the hardware
// version and revision from the product kernel, the hardware driver device, and the command
// channel to the hardware controller (serial line or driver request).
#pragma once

#include <stdint.h>

#include <string>

#include "updater/common/fixed_paths.h"

// Hardware commands of this system.
inline constexpr int kHwCommandRCPowerOn = 0x5500;
inline constexpr int kHwCommandRCPowerOff = 0x5600;

// Record of the hardware command request on "/dev/velabios" (144 bytes).
struct VELA_HW_COMMAND {
    int64_t command;  // the 32-bit command, sign-extended
    int64_t length;   // bytes of data that follow
    char data[128];   // at most 127 bytes; the last byte is always 0
};
static_assert(sizeof(VELA_HW_COMMAND) == 144, "the driver takes a 144-byte record");

// Reads the hardware model name into `szBuf` of `size` bytes (one line, cut at a "-j"; a trailing
// newline stays). 0; -1 for a null buffer or a missing or empty entry.
int VELAHwVersionGet(char *szBuf, int size);
// Reads the hardware revision ("r2", ...) into `szBuf`, blanks trimmed; an empty entry gives the
// empty text (first revision). 0; -1 for a null buffer, a missing entry or a failed trim.
int VELAHwRevisionGet(char *szBuf, int size);
// Opens the hardware driver device read-write: its descriptor, or -1.
int VELABiosOpen(void);
// Sends `command` to the hardware controller: over the serial line as its one byte on models that
// have one, else as a driver request carrying `length` bytes of `pData` (null when `length` is
// 0). 0 when sent (a negative length sends nothing and gives 0); -1 on failure; on the driver
// path, the request's own result.
int VELAHwCommand(int command, int length, const void *pData);
// Stages the update's BIOS image ("bios.ROM", or "bios_r2.ROM" on revision "r2") on the boot
// partition as "bios.ROM" when the running build is below the threshold, and switches RC power
// on where the model wants it. 1 = staged; 0 = up to date; -1 = failure (a failed copy leaves no
// image behind). The image is taken from the update directory `szUpdateDir` (without it, the
// working directory).
int VELABiosUpdate(const char *szUpdateDir);
int VELABiosUpdate(void);
// Undoes VELABiosUpdate: RC power off again when the user had it off, the marker file removed,
// and the staged image removed on every path (also when the setting could not be recovered or
// there was no marker). 1 on success; 0 on failure.
int VELARCPowerRecover(void);

namespace updater::boot {

// Copies the BIOS image an earlier update staged on the mounted boot partition ("bios.ROM") into
// `backupDir`, written beside its name and synced, so that a rollback can stage it again. *kept
// says whether one was staged. False (logged) when a staged image cannot be kept.
bool KeepStagedBios(const std::string &backupDir, bool *kept);

// Stages the image KeepStagedBios kept in `backupDir` on the mounted boot partition again, in
// place of whatever is staged there now (written beside, synced, renamed). The RC power setting
// and its marker stay as the earlier update left them. False (logged) when it cannot.
bool ReturnKeptBios(const std::string &backupDir);

}  // namespace updater::boot
