// The boot-file set and the boot images on the mounted boot medium: which files an update carries,
// installing them with the medium's checksum file kept in step, removing obsolete files, backing
// up the files an update replaces and restoring them, and the recover-patch backup for system
// migration on the installed system's root partition.
#pragma once

#include <array>
#include <string>

#include "updater/common/fixed_paths.h"

// One row of the boot-file set.
typedef struct _BOOT_PATCH_FILE {
    const char *szName;       // name on the boot medium and key in checksum files
    const char *szPatchFile;  // name in the update directory
    int inPatch;              // 1 when the update directory carries the patch file
    int required;             // 1 when an update without this file must not go on
} BOOT_PATCH_FILE;

// Number of rows of the boot-file set.
inline constexpr int kBootFileCount = 8;

// The boot-file set, in the order the files are installed. The "vendor" row's patch file is
// "vender".
inline constexpr std::array<BOOT_PATCH_FILE, kBootFileCount> kBootFileSet = {{
    {"zImage", "zImage", 0, 1},
    {"rd.gz", "rd.gz", 0, 1},
    {"vendor", "vender", 0, 0},
    {"grub_cksum.vela", "grub_cksum.vela", 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0},
    {"updater", "updater", 0, 0},
    {"VERSION", "VERSION", 0, 0},
    {"checksum.vela", "checksum.vela", 0, 0},
}};

// A working copy of the boot-file set for one boot medium; pass data() and kBootFileCount.
using BootFileTable = std::array<BOOT_PATCH_FILE, kBootFileCount>;

// Sets each row's inPatch flag from the update directory `szUpdateDir` (without it, the working
// directory), with the boot medium mounted. 0; -1 when a required file is missing or a file cannot
// be examined.
int VELABootInitPatch(BOOT_PATCH_FILE *pTable, int count, const char *szUpdateDir);
int VELABootInitPatch(BOOT_PATCH_FILE *pTable, int count);

namespace updater {
class VersionRecords;
}  // namespace updater

// Installs the rows the update carries (in the update directory of `versions`) onto the mounted
// boot medium: "hda1.tgz" (unless the model
// boots from eMMC, `emmcBoot`), "updater" and "VERSION" are removed from the medium instead; the
// others are copied and, unless `smallUpdate` is set, the medium's checksum file is replaced by
// their lines of the update's checksum file. Ends with /bin/sync. 0; -1, or the version reader's
// result code when a version record of `versions` (the running system's, the update's) cannot be
// read.
int VELABootInstallPatch(BOOT_PATCH_FILE *pTable, int count, int smallUpdate, int emmcBoot,
                         updater::VersionRecords &versions);

// Removes `szName` from the boot partition, opening and closing the partition itself. 0 when it
// is absent or removed; -1 when the partition does not open (or the removal cannot run); else the
// removal command's raw wait status (positive).
int VELABootRemoveFile(const char *szName);

// VELAChecksumFileVerify(szDir): 0, or -1 after logging.
int VELABootVerifyPatch(const char *szDir);

// Copies the medium's files of the rows the update carries into "<target volume>/velab@ckup" (of
// `szTargetVolume`), each copy and the directory synced, so that the backup survives a power cut
// before the medium is written. 0; -1 when the directory cannot be made or a file on the medium
// cannot be copied or synced.
int VELABootBackupPatch(const BOOT_PATCH_FILE *pTable, int count, const char *szTargetVolume);

// Puts the backed-up files of the rows the update carries (in "<target volume>/velab@ckup" of
// `szTargetVolume`) back onto the mounted medium; a row without a backup is deleted from the
// medium. Goes through every row; what it wrote and removed is synced. 0; -1 when any row failed.
int VELABootRestorePatch(const BOOT_PATCH_FILE *pTable, int count, const char *szTargetVolume);

namespace updater::boot {

// VELABootRestorePatch from the backup directory `backupDir` (the repair of an interrupted update
// names the one its journal recorded).
int RestoreBootFiles(const BOOT_PATCH_FILE *pTable, int count, const std::string &backupDir);

// The rows of the boot-file set by name: the working table with `names` in the patch (the rows an
// interrupted update had backed up), false when a name is not a row of the set.
bool BootFileTableOf(const std::string &names, BootFileTable *table);

// The names of the rows of `table` in the patch, separated by single blanks.
std::string BootFileNamesOf(const BootFileTable &table);

}  // namespace updater::boot

// Copies the system patch files of the update in `szUpdateDir` with their checksum lines into
// "/.vela/patch" on the installed system's root partition, mounted at "/tmpRoot" for the call (in
// network-install mode, `networkInstall`, as it is mounted there). 0; -1 on failure. The form
// without arguments is that of an update in the working directory, outside network-install mode.
int VELAMigrationBackup(const char *szUpdateDir, int networkInstall);
int VELAMigrationBackup(void);

namespace updater {

// What the backup (VELABootBackupPatch) finds of a carried row's file on the medium mounted at
// `mediumDir`: nothing to copy (absent and not required), a file to copy, or a failure of the
// backup: a required file that is missing, or an entry that cannot be copied (a directory, a link
// to nothing, one that cannot be examined).
enum class BackupSource { kAbsent, kCopyable, kMissing, kNotCopyable };
BackupSource ExamineBackupSource(const BOOT_PATCH_FILE &row, const std::string &mediumDir);

}  // namespace updater
