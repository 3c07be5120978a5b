// The factory partition update ("/dev/velaboot1"): the EFI loader with its checksum file and the
// GRUB version file, the EFI startup script and the flash-image updater with the top-level
// checksum file, each installed only when its rule holds; verified and retried.
#pragma once

// Update mask bits (what VELAFactoryUpdateFiles installed).
enum {
    VELA_FACTORY_EFI_LOADER = 1,
    VELA_FACTORY_STARTUP_SCRIPT = 2,
    VELA_FACTORY_FLASH_UPDATER = 4,
};

// Verifies the factory partition mounted at "/tmp/bootmnt" for the update mask `mask` (bit 0: the
// "EFI/boot/" directory; 2 or more: the top level). 0, or -1 after logging (also for mask 0).
int VELAFactoryVerifyPatch(int mask);
// Installs onto the factory partition what the running release and the update call for, with the
// checksum lines from the update's "checksum.vela" (run with the update directory as the working
// directory). The update's GRUB version is not recorded here (see VELAFactoryUpdate), so an EFI
// loader installed but not yet verified is installed again by the next call. The update mask of
// what was installed: 0 = nothing; -1 = copying an item or collecting or installing a checksum
// line failed.
int VELAFactoryUpdateFiles(void);

// Installs and verifies the factory partition, up to five attempts; once an installed EFI loader
// has passed its verification, the update's "GRUB_VER" is recorded on the partition. 0 = done and
// verified (also when nothing needed installing); 21 = failed; a negative value = the last
// install attempt failed. In group update mode (`groupUpdate`) a failed verification sets *pStop
// to 1 and returns 21 at once. A null pStop returns 21. The form without `groupUpdate` is that of
// a run outside group update mode (-f, and an update without -g).
int VELAFactoryUpdate(int *pStop, int groupUpdate);
int VELAFactoryUpdate(int *pStop);

namespace updater::boot {

// Copies the update's "GRUB_VER" onto the mounted factory partition (result ignored: a version
// left unrecorded only means the loader is installed again by a later update).
void RecordGrubVersion();

}  // namespace updater::boot
