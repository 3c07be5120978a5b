// Utilities of the driver that the checks and the boot media steps share: the driver settings
// they read, mounting and unmounting the installed system's root partition, the system
// partition's device, the extra files of an update directory, and the USB-dock model test.
#pragma once

#include <stddef.h>

// Mount point of the installed system's root partition.
inline constexpr char kTmpRootPath[] = "/tmpRoot";

// Settings the driver fixes once the command line is parsed, read here and by the checks.
// The network-install flag: set when the update runs from the installer environment.
void UpdaterSetNetworkInstall(int networkInstall);
int UpdaterIsNetworkInstall(void);
// Group update mode ("-g"): boot media steps stop at a failed verification instead of retrying.
void UpdaterSetGroupUpdate(int groupUpdate);
int UpdaterIsGroupUpdate(void);
// The update directory (absolute, at most 255 characters kept).
void UpdaterSetUpdateDir(const char *szDir);
const char *UpdaterUpdateDir(void);
// The target volume path (default "/volume1", at most 31 characters kept).
void UpdaterSetTargetVolume(const char *szVolume);
const char *UpdaterTargetVolume(void);
// The eMMC boot flag: set on models that boot from eMMC (key "support_emmc_boot").
void UpdaterSetEmmcBoot(int emmcBoot);
int UpdaterIsEmmcBoot(void);

// Mounts `szDevPath` at "/tmpRoot" (made when missing) unless it is mounted there already.
// Returns 0, or the non-zero exit status of the failed mkdir or mount (-1 when none ran).
int MountRootPartition(const char *szDevPath);
// Unmounts `szMountPoint` ("umount -R", or "umount -f" in network-install mode). Returns the
// command's exit status: 0 when unmounted, -1 when it did not run.
int UnmountPath(const char *szMountPoint);
// Writes the system partition's device path ("/dev/md0" on RAID models, else "/dev/sda1") into
// `szDevPath` of `size` bytes. 0, or -1 for a null or too small buffer.
int disk_sys_device_path_get(char *szDevPath, size_t size);

// Size of one name row of system_patch_file_get.
inline constexpr size_t kPatchFileNameSize = 64;
// Lists the regular files of `szDir` that are not part of the update's payload into the rows of
// `rgszPathInfo` (`size` bytes in all), their number in *pCount. 0; -1 for a bad parameter, -5
// when the directory cannot be opened, -7 when the rows cannot take every name.
int system_patch_file_get(const char *szDir, char (*rgszPathInfo)[kPatchFileNameSize], size_t size,
                          int *pCount);

// 1 on USB-dock models (key "usbdock" of the factory defaults is "yes"), else 0; read once.
int IsUsbdock(void);
