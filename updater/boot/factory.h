// The factory partition update ("/dev/velaboot1"): the EFI loader with its checksum file and the
// GRUB version file, the EFI startup script and the flash-image updater with the top-level
// checksum file, each installed only when its rule holds; verified and retried.
#pragma once

#include <string>

// Update mask bits (what VELAFactoryUpdateFiles installed).
enum {
    VELA_FACTORY_EFI_LOADER = 1,
    VELA_FACTORY_STARTUP_SCRIPT = 2,
    VELA_FACTORY_FLASH_UPDATER = 4,
};

// Verifies the factory partition mounted at "/tmp/bootmnt" for the update mask `mask` (bit 0: the
// "EFI/boot/" directory; 2 or more: the top level). 0, or -1 after logging (also for mask 0).
int VELAFactoryVerifyPatch(int mask);
// Installs onto the factory partition what the running release and the update in `szUpdateDir`
// (without it, the working directory) call for, with the checksum lines from the update's
// "checksum.vela" (collected by shell lines, which run in the update directory, the working
// directory). The update's GRUB version is not recorded here (see VELAFactoryUpdate), so an EFI
// loader installed but not yet verified is installed again by the next call. The update mask of
// what was installed: 0 = nothing; -1 = copying an item or collecting or installing a checksum
// line failed.
int VELAFactoryUpdateFiles(const char *szUpdateDir);
int VELAFactoryUpdateFiles(void);

// Installs and verifies the factory partition, up to five attempts; once an installed EFI loader
// has passed its verification, the update's "GRUB_VER" is recorded on the partition. 0 = done and
// verified (also when nothing needed installing); 21 = failed; a negative value = the last
// install attempt failed. In group update mode (`groupUpdate`) a failed verification sets *pStop
// to 1 and returns 21 at once. A null pStop returns 21. The files come from the update directory
// `szUpdateDir`. The form with `pStop` alone is that of a run outside group update mode (-f, and
// an update without -g) with the update directory as the working directory.
int VELAFactoryUpdate(int *pStop, int groupUpdate, const char *szUpdateDir);
int VELAFactoryUpdate(int *pStop);

namespace updater::boot {

// Copies the "GRUB_VER" of the update in `updateDir` onto the mounted factory partition (result
// ignored: a version left unrecorded only means the loader is installed again by a later update).
void RecordGrubVersion(const std::string &updateDir);

}  // namespace updater::boot
