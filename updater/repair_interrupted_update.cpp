// RepairInterruptedUpdate: the journal of an update that did not finish read and acted on: the
// update completed when only its bookkeeping was left, rolled back otherwise. The journal is
// closed only once the appliance is whole and that is on stable storage; the backup is removed
// only after the journal is closed, so that no start ever finds a journal without its backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "updater/boot/bios.h"
#include "updater/boot/boot_file.h"
#include "updater/boot/boot_patch.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/result_codes.h"
#include "updater/mounts/boot_lock.h"
#include "updater/payload.h"
#include "updater/post_update.h"
#include "updater/repair.h"
#include "updater/run/run_journal.h"
#include "updater/status/run_summary.h"
#include "updater/status/status_report.h"
#include "vlib_file.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

constexpr char kUnit[] = "updater";

constexpr char kRepairFailedText[] = "Failed to repair the interrupted update! (errno = %d)";

// A line for the system log and the update log alike.
void Report(const std::string &text) {
    VLOG(LOG_ERR, "%s", text.c_str());
    WriteUpdateLog(text.c_str());
}

// What a phase means in words, for the messages.
const char *PhaseWords(JournalPhase phase) {
    switch (phase) {
        case JournalPhase::kBootFiles:
            return "while replacing the boot files";
        case JournalPhase::kBios:
            return "while staging the BIOS image";
        case JournalPhase::kBootMedia:
            return "after the boot media were written and verified";
        case JournalPhase::kPayload:
            return "while placing the root archive";
        case JournalPhase::kPayloadPlaced:
            return "after the root archive was placed";
    }
    return "";
}

int RepairFailed(RunSummary &summary, const std::string &why) {
    VLOG(LOG_ERR, "the interrupted update cannot be repaired: %s; %s and the backup are kept",
         why.c_str(), kJournalFile);
    summary.NoteFailureDetail(why);
    char text[96] = {};
    snprintf(text, sizeof(text), kRepairFailedText, kResultRepairFailed);
    WriteUpdateLog(text);
    return kResultRepairFailed;
}

// Whether the two files hold the same bytes.
bool SameBytes(const std::string &a, const std::string &b) {
    vela::UniqueFd first(open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    vela::UniqueFd second(open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!first || !second) {
        return false;
    }
    char left[65536];
    char right[sizeof(left)];
    for (;;) {
        const ssize_t n = read(first.get(), left, sizeof(left));
        if (n < 0) {
            return false;
        }
        ssize_t got = 0;
        while (got < n) {
            const ssize_t m = read(second.get(), right + got, static_cast<size_t>(n - got));
            if (m <= 0) {
                return false;
            }
            got += m;
        }
        if (memcmp(left, right, static_cast<size_t>(n)) != 0) {
            return false;
        }
        if (n == 0) {
            return read(second.get(), right, 1) == 0;
        }
    }
}

bool Exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The restored boot partition, mounted afresh: each backed-up file equal to its backup, a row
// without a backup absent, and the partition verifying against the backup's checksum lines when
// the backup holds them. Empty when it is so, else what is wrong.
std::string CheckRestored(const BootFileTable &table, const std::string &backupDir) {
    const updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot();
    if (!boot) {
        return "the boot partition cannot be opened to check the restore";
    }
    for (const BOOT_PATCH_FILE &row : table) {
        if (row.inPatch != 1) {
            continue;
        }
        const std::string backup = backupDir + "/" + row.szName;
        const std::string medium = std::string(vela::platform::kBootMountPoint) + "/" + row.szName;
        if (Exists(backup) ? !SameBytes(backup, medium) : Exists(medium)) {
            return std::string(row.szName) + " on the boot partition is not its backup";
        }
    }
    if (Exists(backupDir + "/" + kVelaChecksumFileName) &&
        VELABootVerifyPatch(vela::platform::kBootMountPoint) != 0) {
        return "the restored boot partition does not verify against its checksum lines";
    }
    return "";
}

// Removes what copies cut short by the interruption left beside the boot files (by their names
// on the medium, and by the update's names, which the install writes: "vender") and the staged
// BIOS image (".zImage.XXXXXX"), so that they take no room from the next update; the removals
// synced (a failure only logged).
void RemoveCutShortBootCopies(const BootFileTable &table) {
    const std::string dir = vela::platform::kBootMountPoint;
    for (const BOOT_PATCH_FILE &row : table) {
        boot::RemoveCutShortCopies(dir, row.szName);
        if (strcmp(row.szName, row.szPatchFile) != 0) {
            boot::RemoveCutShortCopies(dir, row.szPatchFile);
        }
    }
    boot::RemoveCutShortCopies(dir, kStagedBiosImage);
    if (vela::kv::SyncDirectory(dir) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", dir.c_str());
    }
}

// The boot partition put back as the journal's backup holds it, a staged BIOS image withdrawn
// when the update had reached the BIOS step. Empty when done, else what failed.
std::string RestoreBootPartition(const JournalRecord &record) {
    BootFileTable table;
    if (!boot::BootFileTableOf(record.backupRows, &table)) {
        return "the journal names rows that are not boot files";
    }
    const std::string backupDir = JournalBackupDir(record);
    struct stat st {};
    if (lstat(backupDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "the backup " + backupDir + " is missing";
    }
    // The restore takes a missing copy for a file the boot partition did not have: every copy
    // the journal names must be there before anything is written.
    BootFileTable copies;
    boot::BootFileTableOf(record.backupFiles, &copies);
    for (const BOOT_PATCH_FILE &row : copies) {
        const std::string copy = backupDir + "/" + row.szName;
        if (row.inPatch == 1 && (lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
            return "the backup " + copy + " is missing";
        }
    }
    {
        updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot();
        if (!boot) {
            return "the boot partition cannot be opened";
        }
        if (record.phase >= JournalPhase::kBios && record.keptBios) {
            if (!boot::ReturnKeptBios(backupDir)) {
                return "the BIOS image an earlier update had staged cannot be staged again";
            }
            Report("Staged again the BIOS image an earlier update had staged");
        } else if (record.phase >= JournalPhase::kBios) {
            VELARCPowerRecover();
            if (Exists(std::string(vela::platform::kBootMountPoint) + "/" + kStagedBiosImage)) {
                return "the staged BIOS image cannot be withdrawn";
            }
            Report("Withdrew the BIOS image the interrupted update had staged");
        }
        if (boot::RestoreBootFiles(table.data(), kBootFileCount, backupDir) != 0) {
            return "the boot files cannot be restored from " + backupDir;
        }
        RemoveCutShortBootCopies(table);
    }
    return CheckRestored(table, backupDir);
}

// Removes the backup directory (with what it kept of an earlier update) once the journal no
// longer names it; a failure is only logged.
void RemoveBackup(const JournalRecord &record) {
    if (!record.hasBackup && record.keptPayload.empty()) {
        return;
    }
    const std::string backup = JournalBackupDir(record);
    const int removed = VLIBCProcExeclClean(vela::program::kRm, "-rf", backup.c_str());
    if (removed != 0) {
        VLOG(LOG_ERR, "fail to remove %s [%d]", backup.c_str(), removed);
    }
}

int RollBack(RunSummary &summary, const JournalRecord &record) {
    if (record.hasBackup) {
        const std::string failed = RestoreBootPartition(record);
        if (!failed.empty()) {
            return RepairFailed(summary, failed);
        }
        Report("Restored the boot files from " + JournalBackupDir(record) + " and verified them");
    }
    if (record.phase >= JournalPhase::kPayload) {
        const std::string returned =
            record.payloadSources.empty()
                ? ""
                : ReturnMovedPayload(record.targetVolume, record.updateDir, record.payloadSources);
        if (!returned.empty()) {
            Report("Moved " + returned + " back to the update directory " + record.updateDir);
        }
        if (!RemovePlacedPayloadFrom(record.targetVolume, record.keptPayload)) {
            return RepairFailed(summary,
                                "the placed payload cannot be removed from " + record.targetVolume);
        }
        Report("Removed the placed payload from " + record.targetVolume);
        if (!record.keptPayload.empty()) {
            Report("Put back on " + record.targetVolume +
                   " what an earlier update had placed: " + record.keptPayload);
        }
    }
    if (!RemoveJournal()) {
        return RepairFailed(summary, std::string(kJournalFile) + " cannot be closed");
    }
    RemoveBackup(record);
    const std::string done =
        "Interrupted update rolled back: release " + record.backupRelease + " is whole again";
    Report(done);
    summary.NoteRepair("the interrupted update was rolled back; release " + record.backupRelease +
                       " is whole again");
    return 0;
}

// Why a run that had placed its archive is not completed; empty when it may be.
std::string WhyNotComplete(const JournalRecord &record) {
    char build[32] = {};
    if (VLIBCFileGetKeyValue(kSystemVersionFile, "buildnumber", build, sizeof(build), 0) < 1 ||
        strtol(build, nullptr, 10) <= kLastBuildWithDump) {
        return "the running system's database dump is prepared only by a whole update";
    }
    if (record.hasBackup && !record.smallUpdate) {
        const updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot();
        if (!boot || VELABootVerifyPatch(vela::platform::kBootMountPoint) != 0) {
            return "the new boot files do not verify";
        }
    }
    if (!record.placedArchive.empty() &&
        (!Exists(record.targetVolume + "/" + record.placedArchive) ||
         VELAChecksumFileVerify(record.targetVolume.c_str()) != 0)) {
        return "the placed root archive does not verify against its line";
    }
    return "";
}

// The extras the interrupted run had not moved yet (it moves them once the archive is placed),
// moved beside the archive as the run would have.
void MoveRemainingExtras(const JournalRecord &record) {
    std::vector<std::string> remaining;
    std::istringstream sources(record.payloadSources);
    for (std::string source; sources >> source;) {
        if (source != "hda1.tgz" && Exists(record.updateDir + "/" + source)) {
            remaining.push_back(source);
        }
    }
    if (remaining.empty()) {
        return;
    }
    MoveExtrasBetween(record.updateDir, record.targetVolume);
    std::string moved;
    for (const std::string &source : remaining) {
        if (!Exists(record.updateDir + "/" + source)) {
            moved.append(moved.empty() ? "" : " ").append(source);
        }
    }
    if (!moved.empty()) {
        Report("Moved " + moved + " of " + record.updateDir + " onto " + record.targetVolume +
               ", as the interrupted update would have");
    }
}

int Complete(RunSummary &summary, const JournalRecord &record) {
    MoveRemainingExtras(record);
    ReturnUnreplacedPayload(record.targetVolume, record.keptPayload, !record.placedArchive.empty());
    PostUpdateFinishingRoutine();
    if (!RemoveJournal()) {
        return RepairFailed(summary, std::string(kJournalFile) + " cannot be closed");
    }
    RemoveBackup(record);
    Report("Interrupted update completed: the boot files and the root archive of release " +
           record.updateRelease + " verify; it is installed at the next boot");
    summary.NoteRepair("the interrupted update was completed; release " + record.updateRelease +
                       " is installed at the next boot");
    return 0;
}

int Repair(RunSummary &summary, const JournalRecord &record) {
    Report("Found an interrupted update from release " + record.backupRelease + " to " +
           record.updateRelease + ", stopped " + PhaseWords(record.phase) + " (started " +
           record.started + ", target volume " + record.targetVolume + ")");
    if (record.phase == JournalPhase::kPayloadPlaced) {
        const std::string why = WhyNotComplete(record);
        if (why.empty()) {
            return Complete(summary, record);
        }
        Report("The interrupted update is rolled back, not completed: " + why);
    }
    return RollBack(summary, record);
}

}  // namespace

bool InterruptedUpdateRecorded() {
    struct stat st {};
    return lstat(kJournalFile, &st) == 0 || errno != ENOENT;
}

int RepairInterruptedUpdate(RunSummary &summary) {
    JournalRecord record;
    std::string problem;
    switch (ReadJournal(&record, &problem)) {
        case JournalState::kNone:
            return 0;
        case JournalState::kDamaged:
            summary.NoteStep("repair");
            Report("The journal " + std::string(kJournalFile) + " of an interrupted update is " +
                   "damaged (" + problem + "); it is not acted on");
            return RepairFailed(summary, "its journal is damaged: " + problem);
        case JournalState::kOpen:
            break;
    }
    summary.NoteStep("repair");
    return Repair(summary, record);
}

}  // namespace updater
