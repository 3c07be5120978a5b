// updater::UpdateFilesTheRunUses and CheckUpdateFiles: the names of the update directory that a
// run reads or copies, in its mode, and their check before anything is read or written.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "updater/boot/boot_patch.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/result_codes.h"
#include "updater/common/update_file.h"
#include "updater/update_files.h"
#include "vlib_log.h"

namespace updater {
namespace {

constexpr char kUnit[] = "updater";

constexpr char kBootloaderScript[] = "uboot_do_upd.sh";
constexpr char kFactoryRefreshMarker[] = ".update_velaboot1";
constexpr char kGrubConfig[] = "grub.conf";
// The factory partition's files of the update, each installed when its rule holds.
constexpr const char *kFactoryFiles[] = {"VelaBootLoader.efi", "GRUB_VER", "startup.nsh",
                                         "FvUpdateSpi.efi"};
constexpr const char *kBiosImages[] = {kStagedBiosImage, kRevision2BiosImage};
// The payload's companion files, moved beside the root archive.
constexpr const char *kCompanionFiles[] = {kIndexdbFile, kHdpackImageFile, kSasTool};

bool Present(const Run &run, const char *name) {
    return access(run.InUpdateDir(name).c_str(), F_OK) == 0;
}

// Whether the boot media update reads the row's file from the update directory: it copies the
// row, or collects lines of the checksum file. "updater" and "VERSION" (and "hda1.tgz" unless the
// model boots from eMMC) are only removed from the boot partition.
bool BootMediaReads(const BOOT_PATCH_FILE &row, int emmcBoot) {
    const std::string_view file = row.szPatchFile;
    if (file == kRootArchive) {
        return emmcBoot != 0;
    }
    return file != "updater" && file != kPatchVersionFile;
}

void AddFiles(std::vector<UpdateFileUse> *uses, const char *const *names, size_t count,
              int status) {
    for (size_t i = 0; i < count; ++i) {
        uses->push_back({names[i], false, status});
    }
}

// The files of the boot media phase: bootloader script, boot-file set, factory partition, the
// direct refresh of a group update, BIOS.
void AddBootMediaFiles(const Run &run, std::vector<UpdateFileUse> *uses) {
    uses->push_back({kBootloaderScript, false, kResultBootInitFailed});
    for (const BOOT_PATCH_FILE &row : kBootFileSet) {
        if (BootMediaReads(row, run.settings.emmcBoot)) {
            uses->push_back({row.szPatchFile, false, kResultBootInitFailed});
        }
    }
    AddFiles(uses, kFactoryFiles, std::size(kFactoryFiles), kResultBootMediaFailed);
    if (run.settings.groupUpdate != 0 && Present(run, kFactoryRefreshMarker)) {
        uses->push_back({kGrubConfig, false, kResultBootMediaFailed});
    }
    AddFiles(uses, kBiosImages, std::size(kBiosImages), kResultBootMediaFailed);
}

std::vector<UpdateFileUse> FilesOfTheUpdate(const Run &run) {
    const Settings &settings = run.settings;
    const bool bootMedia = !Present(run, kNoFlashUpdate);
    const bool payload = settings.smallUpdate == 0 && settings.groupUpdate == 0;
    const bool migrationBackup =
        settings.groupUpdate == 0 && (settings.forceMigrationBackup != 0 || payload);
    std::vector<UpdateFileUse> uses;
    // The checks read the version record; in group update mode only the boot files' install does.
    if (settings.smallUpdate != 0) {
        uses.push_back({kPatchVersionFile, false, kCheckModelMismatch});
    } else if (settings.groupUpdate == 0 || bootMedia) {
        uses.push_back({kPatchVersionFile, false, kCheckPatchVersionBad});
    }
    uses.push_back({kMaintenanceTool, false, kResultBootInitFailed});
    if (bootMedia) {
        AddBootMediaFiles(run, &uses);
    } else if (migrationBackup) {
        // The migration backup collects the system patch files' lines from the checksum file.
        uses.push_back({kVelaChecksumFileName, false, kResultBootInitFailed});
    }
    if (payload) {
        uses.push_back({kRootArchive, false, kResultPayloadFailed});
        uses.push_back({kPackagesDir, true, kResultPayloadFailed});
        AddFiles(&uses, kCompanionFiles, std::size(kCompanionFiles), kResultPayloadFailed);
    }
    return uses;
}

std::vector<UpdateFileUse> FilesOfTheFactoryUpdate() {
    std::vector<UpdateFileUse> uses;
    AddFiles(&uses, kFactoryFiles, std::size(kFactoryFiles), kResultBootMediaFailed);
    uses.push_back({kVelaChecksumFileName, false, kResultBootMediaFailed});
    return uses;
}

bool OfItsKind(const UpdateEntry &entry, const UpdateFileUse &use) {
    return entry.kind == EntryKind::kMissing ||
           entry.kind == (use.directory ? EntryKind::kDirectory : EntryKind::kRegular);
}

}  // namespace

std::vector<UpdateFileUse> UpdateFilesTheRunUses(UpdateFilesRun mode, const Run &run) {
    return mode == UpdateFilesRun::kUpdate ? FilesOfTheUpdate(run) : FilesOfTheFactoryUpdate();
}

int CheckUpdateFiles(UpdateFilesRun mode, Run &run) {
    for (const UpdateFileUse &use : UpdateFilesTheRunUses(mode, run)) {
        const UpdateEntry entry = ExamineUpdateEntry(run.updateDir, use.name);
        if (OfItsKind(entry, use)) {
            continue;
        }
        const std::string finding = DescribeRefusal(entry, use.directory);
        VLOG(LOG_ERR, "%s", finding.c_str());
        run.channels.summary.NoteFailureDetail(finding);
        run.channels.notes.NoteCheck("update directory", CheckResult::kFailed, finding);
        return use.status;
    }
    return 0;
}

}  // namespace updater
