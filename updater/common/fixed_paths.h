// The fixed paths of the updater, each named once: the system's files it reads, the status and
// state files it writes, its mount points and scratch files, and the names it looks for in an
// update directory, on a boot partition and on the target volume. The product kernel's entries
// and the boot devices are named in lib/vlib_platform.h, the outside programs in
// lib/vlib_programs.h.
#pragma once

namespace updater {

// The running system. A system's files are also read under another root ("<root>/<file>").
inline constexpr char kSystemVersionFile[] = "/etc.defaults/VERSION";
// Present on an installed system, absent when running from the installer (network install).
inline constexpr char kInitrd[] = "/initrd";
inline constexpr char kCpuInfo[] = "/proc/cpuinfo";
inline constexpr char kHeldLocks[] = "/proc/locks";
inline constexpr char kMountTable[] = "/proc/mounts";
inline constexpr char kVolumeTablePath[] = "/run/velastorage/volumetab";
// The appliance's trusted keys of signed updates ("NAME.pub").
inline constexpr char kTrustedKeysDir[] = "/etc/vela-updater/keys.d";
// Packages whose presence or settings the checks and hooks read.
inline constexpr char kHaPackageInfo[] = "/var/packages/HighAvailability/INFO";
inline constexpr char kOfficeInfo[] = "/var/packages/Spreadsheet/INFO";
inline constexpr char kFileSyncInfo[] = "/var/packages/CloudHarbor/INFO";
inline constexpr char kGlusterConf[] = "/var/packages/GlusterfsMgmt/etc/velagluster.conf";
// The high-availability package's handler script, which the pre-update hook edits.
inline constexpr char kHaHandlerScript[] = "/tmp/ha/handle_ais.sh";
// Marker that skips the disaster-recovery check of the volume-wide check.
inline constexpr char kSkipDrCheckMarker[] = "/tmp/.skip_dr_upgrade_check";

// The status channels of an update, and the reason file of the volume-wide check.
inline constexpr char kProgressFile[] = "/tmp/update.progress";
inline constexpr char kMessageFile[] = "/tmp/update.message";
inline constexpr char kStepFile[] = "/tmp/update.step";
inline constexpr char kUpdateLogFile[] = "/var/log/velaupdate.log";
inline constexpr char kReasonFile[] = "/tmp/customized_reason";

// The run's own state: the run lock, and the journal of an update in flight.
inline constexpr char kRunLockFile[] = "/run/updater.lock";
inline constexpr char kJournalDir[] = "/var/lib/vela-updater";
inline constexpr char kJournalFile[] = "/var/lib/vela-updater/journal";

// Mount point of the installed system's root partition, and the recover-patch directory under it.
inline constexpr char kTmpRootPath[] = "/tmpRoot";
inline constexpr char kRecoverPatchDir[] = "/.vela/patch";
// Target volume in eMMC-boot mode.
inline constexpr char kEmmcTargetVolume[] = "/tmp";
// The PKI vault on the mounted boot partition.
inline constexpr char kPkiVaultPath[] = "/tmp/bootmnt/Sone.9";
// Marker of a BIOS update that the controller's power recovery must finish.
inline constexpr char kRCPowerMarker[] = "/var/.updater_enable_rcpower";
// The database dump script that old systems need.
inline constexpr char kDumpScriptPath[] = "/tmp/.@DDPGDUMP.sh";

// Scratch files: the checksum lines of one install run, of the recover patch and of the factory
// partition, the checksum command's output of the file line being verified, and the template of
// the directory a dry run's look at a boot partition is mounted on, and of the directory a dry run
// checks the boot files in.
inline constexpr char kInstallChecksumTmp[] = "/tmp/checksum.vela.tmp";
inline constexpr char kRecoverChecksumTmp[] = "/tmp/checksum.vela.recover";
inline constexpr char kFactoryChecksumTmp[] = "/tmp/checksum.vela.boot1";
inline constexpr char kVelaCksumTmpPath[] = "/tmp/cksum.tmp";
inline constexpr char kBootLookDirTemplate[] = "/tmp/updater-look.XXXXXX";
inline constexpr char kCheckScratchTemplate[] = "/tmp/updater-check.XXXXXX";

// Names in an update directory.
inline constexpr char kPatchVersionFile[] = "VERSION";
inline constexpr char kRootArchive[] = "hda1.tgz";
inline constexpr char kPackagesDir[] = "packages";
inline constexpr char kIndexdbFile[] = "indexdb.txz";
inline constexpr char kHdpackImageFile[] = "velahdpack_img.txz";
inline constexpr char kMaintenanceTool[] = "updater_manutil";
inline constexpr char kNoFlashUpdate[] = "noflashupdate";
inline constexpr char kStagedBiosImage[] = "bios.ROM";
inline constexpr char kRevision2BiosImage[] = "bios_r2.ROM";
// The SAS firmware tool, moved beside the root archive with the payload's companion files.
inline constexpr char kSasTool[] = "sas_fw_upgrade_tool";
// The boot checksum file, in an update directory and on a boot partition.
inline constexpr char kVelaChecksumFileName[] = "checksum.vela";

// Names on the target volume: the directory that keeps the boot files an update replaces, and the
// placed payload.
inline constexpr char kBootBackupDirName[] = "velab@ckup";
inline constexpr char kPlacedArchive[] = "VelaUpgrade.tar";
inline constexpr char kMovedArchive[] = "VelaUpgrade.tar.gz";
inline constexpr char kPlacedPackages[] = "VelaUpgradePackages";
inline constexpr char kPlacedIndexdb[] = "VelaUpgradeIndexdb.txz";
inline constexpr char kPlacedHdpackImage[] = "VelaUpgradeVelahdpackImg.txz";
// In the backup directory: the payload an earlier update placed, kept aside while another update
// runs over it.
inline constexpr char kKeptPayloadDirName[] = "payload";

}  // namespace updater
