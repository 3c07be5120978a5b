// UpdateBootMedia and RollbackBootMedia: the boot media phase of an update in its fixed order, with
// the verification retries and the decision between the exit path and the rollback. Every
// successful open of a boot partition is matched by one close on every path.
#include "updater/boot_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "updater/boot/bios.h"
#include "updater/boot/boot_file.h"
#include "updater/boot/boot_patch.h"
#include "updater/boot/factory.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/result_codes.h"
#include "updater/common/stop_request.h"
#include "updater/common/update_file.h"
#include "updater/mounts/boot_lock.h"
#include "updater/payload.h"
#include "updater/post_update.h"
#include "updater/repair.h"
#include "updater/run/run.h"
#include "updater/status/run_summary.h"
#include "updater/status/status_report.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

constexpr char kBootloaderScript[] = "uboot_do_upd.sh";
constexpr char kBootloaderOperation[] = "VELARedBootUpdCheckAndApply";
constexpr char kFactoryRefreshMarker[] = ".update_velaboot1";
constexpr const char *kObsoleteTools[] = {"i211Tools.tgz", "i211-tools.txz",
                                          "realtek-r8168-pg-tools.txz"};

using updater::Fail;
using updater::Next;
using updater::StepResult;

// A part of the phase is done and the phase goes on.
constexpr StepResult kMediaDone = updater::GoOn(updater::kStageBootMedia);

// Status 21 at stage 'P', through `next`.
StepResult FailBootMedia(Next next) {
    return Fail(updater::kResultBootMediaFailed, updater::kStageBootMedia, next);
}

// The run was asked to stop (a terminating signal): status 40 at `stage`, through the rollback
// once the boot files are being changed, else through the exit path.
StepResult Stopped(char stage) {
    return Fail(updater::kResultStopped, stage,
                updater::ChangesBegun() ? Next::kRollback : Next::kExitPath);
}

bool PresentInUpdateDir(const updater::Run &run, const char *name) {
    return access(run.InUpdateDir(name).c_str(), F_OK) == 0;
}

bool RemoveObsoleteTools() {
    for (const char *tool : kObsoleteTools) {
        if (VELABootRemoveFile(tool) < 0) {
            return false;
        }
    }
    return true;
}

// The update's bootloader script, when it carries one. Only a shell that cannot start fails.
bool RunBootloaderScript(const updater::Run &run) {
    if (!PresentInUpdateDir(run, kBootloaderScript)) {
        VLOG(LOG_ERR, "%s(%d): Skip bootloader update, no %s exists", kBootloaderOperation,
             __LINE__, kBootloaderScript);
        return true;
    }
    const std::string script = run.InUpdateDir(kBootloaderScript);
    std::string command = std::string(vela::program::kSh) + " " + vela::ShellQuote(script);
    if (run.settings.groupUpdate != 0) {
        command += " -g";
    }
    if (!vela::RunShellLine(command.c_str()).ran) {
        VLOG(LOG_ERR, "%s(%d):Execute %s Error", kBootloaderOperation, __LINE__, command.c_str());
        VLOG(LOG_ERR, "fail to check if the uboot update is needed");
        return false;
    }
    return true;
}

// Names, for the closing line, the file of the boot partition that did not verify.
void NoteVerifyFailure(updater::Run &run) {
    const std::string file = updater::LastChecksumFailureName();
    run.channels.summary.NoteFailureDetail(
        file.empty() ? std::string("the checksum file of the boot partition is unusable")
                     : file + " does not match its line in " + updater::kVelaChecksumFileName);
}

// What one attempt at the boot files leaves: the phase's outcome, whether another attempt follows,
// and the partition mounted afresh for the verification, open when the files verified or when the
// next attempt installs onto it.
struct BootFilesAttempt {
    StepResult outcome = kMediaDone;
    bool again = false;
    updater::BootPartitionHold boot;
};

// The boot files phase ends with `outcome`, nothing held.
BootFilesAttempt EndAttempts(StepResult outcome) {
    return {outcome, false, updater::BootPartitionHold()};
}

// Attempt `attempt` (from 0): the boot files installed onto the partition `opened` holds, that
// mount closed, the partition mounted afresh and the files verified on it. A small update is not
// verified: its install mount is handed back.
BootFilesAttempt TryBootFiles(updater::Run &run, updater::BootPartitionHold &&opened, int attempt) {
    const updater::Settings &settings = run.settings;
    {
        updater::BootPartitionHold boot = std::move(opened);  // closed before the fresh mount
        run.channels.summary.EnterStep("boot-install", attempt + 1, updater::kBootVerifyAttempts);
        run.channels.summary.NoteBootFilesWritten();
        run.mediaChanges.written = true;
        if (VELABootInstallPatch(run.bootFiles.data(), kBootFileCount, settings.smallUpdate,
                                 settings.emmcBoot, run.versions) != 0) {
            VLOG(LOG_ERR, "failed to install images");
            if (settings.groupUpdate == 0) {
                const int restored = VELABootRestorePatch(run.bootFiles.data(), kBootFileCount,
                                                          settings.szTargetVolume);
                run.mediaChanges.restored = restored == 0;
                run.channels.summary.NoteBootRestore(restored == 0
                                                         ? updater::BootRestore::kRestored
                                                         : updater::BootRestore::kIncomplete);
            }
            return EndAttempts(
                Fail(updater::kResultBootInstallFailed, updater::kStageBootMedia, Next::kExitPath));
        }
        run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootInstalled);
        if (settings.smallUpdate != 0) {
            return {kMediaDone, false, std::move(boot)};
        }
        // The files are whole: a stop asked for meanwhile is taken now, not after the check.
        if (updater::StopRequested()) {
            return EndAttempts(Stopped(updater::kStageBootMedia));
        }
    }
    run.channels.summary.EnterStep("boot-verify", attempt + 1, updater::kBootVerifyAttempts);
    sleep(updater::kBootSettleSeconds);
    updater::BootPartitionHold fresh = updater::BootPartitionHold::OpenBoot();
    if (!fresh) {
        VLOG(LOG_ERR, "fail to unlock boot partition");
        return EndAttempts(FailBootMedia(Next::kExitPath));
    }
    if (VELABootVerifyPatch(vela::platform::kBootMountPoint) == 0) {
        return {kMediaDone, false, std::move(fresh)};
    }
    VLOG(LOG_ERR, "failed to verify images, retry %d", attempt);
    NoteVerifyFailure(run);
    if (settings.groupUpdate != 0) {
        return EndAttempts(FailBootMedia(Next::kExitPath));
    }
    if (attempt + 1 == updater::kBootVerifyAttempts) {
        return EndAttempts(FailBootMedia(Next::kRollback));
    }
    return {kMediaDone, true, std::move(fresh)};
}

// Install, fresh mount and verification, up to five attempts, starting on the partition `opened`
// holds; each attempt hands its fresh mount to the next. The partition is closed on return.
StepResult InstallAndVerify(updater::Run &run, updater::BootPartitionHold &&opened) {
    updater::BootPartitionHold boot = std::move(opened);
    for (int attempt = 0;; ++attempt) {
        BootFilesAttempt tried = TryBootFiles(run, std::move(boot), attempt);
        if (tried.outcome.next == Next::kGoOn && updater::StopRequested()) {
            return Stopped(updater::kStageBootMedia);  // no further attempt, nothing verified
        }
        if (!tried.again) {
            if (tried.outcome.next == Next::kGoOn) {
                run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootVerified);
            }
            return tried.outcome;
        }
        boot = std::move(tried.boot);
    }
}

// Records durably, before the first boot file is replaced, that the update is in flight: its
// backup, the rows backed up, the releases and the target volume. False (logged) when it cannot.
bool JournalBootFiles(updater::Run &run) {
    const updater::Settings &settings = run.settings;
    updater::JournalRecord record;
    record.phase = updater::JournalPhase::kBootFiles;
    record.targetVolume = settings.szTargetVolume;
    record.hasBackup = true;
    record.backupRows = updater::boot::BootFileNamesOf(run.bootFiles);
    BootFileTable copied = run.bootFiles;
    for (BOOT_PATCH_FILE &row : copied) {
        struct stat st {};
        const std::string copy = std::string(settings.szTargetVolume) + "/" +
                                 updater::kBootBackupDirName + "/" + row.szName;
        row.inPatch = row.inPatch == 1 && lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    record.backupFiles = updater::boot::BootFileNamesOf(copied);
    record.backupRelease = updater::ReleaseOf(updater::kSystemVersionFile);
    record.updateRelease = updater::ReleaseOf(run.updateDir + "/VERSION");
    record.updateDir = run.updateDir;
    record.smallUpdate = settings.smallUpdate != 0;
    // An image an earlier update staged, awaiting its boot, is staged again should this run be
    // undone.
    if (!updater::boot::KeepStagedBios(updater::JournalBackupDir(record), &record.keptBios)) {
        return false;
    }
    if (!run.journal.Begin(record)) {
        VLOG(LOG_ERR, "fail to record the update in flight in %s", updater::kJournalFile);
        return false;
    }
    return true;
}

// The boot partition: init, backup, install and verification; closed on every way out.
StepResult UpdateBootPartition(updater::Run &run) {
    updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot();
    if (!boot) {
        VLOG(LOG_ERR, "fail to unlock boot partition");
        return FailBootMedia(Next::kExitPath);
    }
    run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootOpened);
    if (VELABootInitPatch(run.bootFiles.data(), kBootFileCount, run.updateDir.c_str()) != 0) {
        VLOG(LOG_ERR, "fail to initialize patch info");
        return Fail(updater::kResultBootInitFailed, updater::kStageBootMedia, Next::kExitPath);
    }
    run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootScriptRun);
    run.channels.summary.EnterStep("boot-backup");
    if (run.settings.groupUpdate == 0) {
        // The backup of an interrupted update is the first good one: never overwritten with what
        // the partition holds now (the repair ran first, so only a journal that appeared since
        // stands here).
        if (updater::InterruptedUpdateRecorded()) {
            VLOG(LOG_ERR, "%s records an update in flight: its backup is not overwritten",
                 updater::kJournalFile);
            return Fail(updater::kResultBootBackupFailed, updater::kStageBootMedia,
                        Next::kExitPath);
        }
        if (VELABootBackupPatch(run.bootFiles.data(), kBootFileCount,
                                run.settings.szTargetVolume) != 0) {
            VLOG(LOG_ERR, "failed to backup images");
            return Fail(updater::kResultBootBackupFailed, updater::kStageBootMedia,
                        Next::kExitPath);
        }
        if (updater::StopRequested()) {
            return Stopped(updater::kStageBootMedia);
        }
        if (!JournalBootFiles(run)) {
            return Fail(updater::kResultBootBackupFailed, updater::kStageBootMedia,
                        Next::kExitPath);
        }
    } else if (updater::StopRequested()) {
        return Stopped(updater::kStageBootMedia);
    }
    updater::BeginChanges();
    run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootBackedUp);
    return InstallAndVerify(run, std::move(boot));
}

// One attempt at copying the kernel, RAM disk and GRUB configuration of the update directory onto
// the factory partition, as "cp -af" does, each only as a regular file of the update directory.
bool RefreshFactoryOnce(const updater::Run &run) {
    updater::BootPartitionHold factory = updater::BootPartitionHold::OpenFactory();
    if (!factory) {
        VLOG(LOG_ERR, "Failed to mount factory partition");
        return false;
    }
    struct Copy {
        const char *source;
        const char *subdir;  // from the partition's top, with the slashes around it
    } const copies[] = {{"rd.gz", "/"}, {"zImage", "/"}, {"grub.conf", "/EFI/boot/"}};
    for (const Copy &copy : copies) {
        char destination[128] = {};
        snprintf(destination, sizeof(destination), "%s%s%s", vela::platform::kBootMountPoint,
                 copy.subdir, copy.source);
        if (!updater::boot::PlaceBootFile(updater::OpenUpdateFile(run.updateDir, copy.source),
                                          destination, {updater::CopyAttributes::kPreserve})) {
            VLOG(LOG_ERR, "Failed to update %s on velaboot1", copy.source);
            return false;
        }
    }
    return true;
}

// Group update mode with the marker: the factory partition refreshed directly, five attempts.
bool VELAFactorySpecialUpdate(const updater::Run &run) {
    for (int attempt = 0; attempt < updater::kBootVerifyAttempts; ++attempt) {
        if (RefreshFactoryOnce(run)) {
            return true;
        }
        VLOG(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
    }
    VLOG(LOG_ERR, "fail to specially upgrade factory partition");
    return false;
}

// Factory partition and BIOS, after the boot partition.
StepResult UpdateFactoryAndBios(updater::Run &run) {
    run.channels.Progress(updater::kStageBootMedia, updater::kProgressFactoryStart);
    run.channels.summary.EnterStep("factory");
    int groupStop = 0;
    const int factory =
        VELAFactoryUpdate(&groupStop, run.settings.groupUpdate, run.updateDir.c_str());
    if (groupStop != 0) {
        return Fail(factory, updater::kStageBootMedia, Next::kExitPath);
    }
    if (factory != 0) {
        VLOG(LOG_ERR, "fail to upgrade factory partition");
        return FailBootMedia(Next::kRollback);
    }
    if (run.settings.groupUpdate != 0 && PresentInUpdateDir(run, kFactoryRefreshMarker) &&
        !VELAFactorySpecialUpdate(run)) {
        return FailBootMedia(Next::kRollback);
    }
    if (updater::StopRequested()) {
        return Stopped(updater::kStageBootMedia);
    }
    run.channels.summary.EnterStep("bios");
    if (!run.journal.Advance(updater::JournalPhase::kBios)) {
        VLOG(LOG_ERR, "fail to record the BIOS step in %s", updater::kJournalFile);
        return FailBootMedia(Next::kRollback);
    }
    const int bios = VELABiosUpdate(run.updateDir.c_str());
    if (bios == -1) {
        VLOG(LOG_ERR, "fail to upgrade BIOS");
        return FailBootMedia(Next::kRollback);
    }
    if (updater::StopRequested()) {
        return Stopped(updater::kStageBootMedia);
    }
    if (bios == 1) {
        run.channels.Progress(updater::kStageBootMedia, updater::kProgressBiosStaged);
        sleep(updater::kBootSettleSeconds);
    }
    run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootMediaDone);
    return kMediaDone;
}

StepResult RunBootMedia(updater::Run &run) {
    run.channels.summary.EnterStep("boot-prepare");
    VLOG(LOG_ERR, "==== Start flash update ====");
    VLOG(LOG_ERR, "This is X86 platform");
    if (!RemoveObsoleteTools()) {
        return Fail(updater::kResultBootMediaFailed, updater::kStageSetUp, Next::kExitPath);
    }
    if (updater::StopRequested()) {
        return Stopped(updater::kStageSetUp);
    }
    run.bootFiles = kBootFileSet;
    VLOG(LOG_ERR, "The VelaBoot partitions exist.");
    run.channels.Progress(updater::kStageSetUp, updater::kProgressSetUpDone);
    run.channels.Progress(updater::kStageBootMedia, updater::kProgressBootMediaStart);
    if (!RunBootloaderScript(run)) {
        return Fail(updater::kResultBootInitFailed, updater::kStageBootMedia, Next::kExitPath);
    }
    if (updater::StopRequested()) {
        return Stopped(updater::kStageBootMedia);
    }
    StepResult outcome = UpdateBootPartition(run);
    if (outcome.next == Next::kGoOn) {
        outcome = UpdateFactoryAndBios(run);
    }
    if (outcome.next != Next::kGoOn) {
        return outcome;
    }
    // Only a step forward for the repair (it then completes rather than undoes once the payload is
    // placed too): not recording it changes nothing that must hold.
    if (!run.journal.Advance(updater::JournalPhase::kBootMedia)) {
        VLOG(LOG_ERR, "fail to record the verified boot media in %s", updater::kJournalFile);
    }
    VLOG(LOG_ERR, "==== Finish flash update ====");
    return kMediaDone;
}

// The rollback on the boot partition: the staged BIOS image withdrawn and the boot files restored,
// the partition closed before the call returns. False when it cannot be opened (nothing done).
bool RestoreBootPartition(updater::Run &run) {
    updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot();
    if (!boot) {
        VLOG(LOG_ERR, "fail to rollback flash (mount)");
        run.channels.summary.NoteBootRestore(updater::BootRestore::kNoPartition);
        return false;
    }
    const updater::RunJournal &journal = run.journal;
    if (journal.open() && journal.record().keptBios) {
        // The image an earlier update staged goes back in place of this run's; that update's RC
        // power setting stays.
        run.mediaChanges.biosLeft =
            !updater::boot::ReturnKeptBios(updater::JournalBackupDir(journal.record()));
    } else {
        if (VELARCPowerRecover() == 0) {
            VLOG(LOG_ERR, "fail to rollback bios");
        }
        // What the closing line tells is what the partition holds now, not the recovery's result,
        // which also speaks of the RC power setting and its marker.
        struct stat staged {};
        run.mediaChanges.biosLeft =
            lstat((std::string(vela::platform::kBootMountPoint) + "/" + updater::kStagedBiosImage)
                      .c_str(),
                  &staged) == 0;
    }
    if (run.mediaChanges.biosLeft) {
        run.channels.summary.NoteBiosNotWithdrawn();
    }
    if (VELABootRestorePatch(run.bootFiles.data(), kBootFileCount, run.settings.szTargetVolume) !=
        0) {
        VLOG(LOG_ERR, "fail to rollback flash (restore)");
        run.mediaChanges.restored = false;
        run.channels.summary.NoteBootRestore(updater::BootRestore::kIncomplete);
    } else {
        run.mediaChanges.restored = true;
        run.channels.summary.NoteBootRestore(updater::BootRestore::kRestored);
    }
    return true;
}

}  // namespace

StepResult UpdateBootMedia(updater::Run &run) {
    return RunBootMedia(run);
}

int RollbackBootMedia(updater::Run &run) {
    if (!RestoreBootPartition(run)) {
        return -1;
    }
    RemovePlacedPayload(run);
    return 0;
}

namespace updater {

bool BootMediaPutBack(const Run &run) {
    const MediaChanges &changes = run.mediaChanges;
    return (!changes.written || changes.restored) && !changes.biosLeft;
}

}  // namespace updater
