// The update driver: start-up, the command line, the choice of mode, and the update run as its
// named steps with one exit path, one rollback and one failure report. The working directory of the
// start is restored before exit on every path that saved it.
#include "updater/updater.h"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "updater/boot/bios.h"
#include "updater/boot/boot_patch.h"
#include "updater/boot/factory.h"
#include "updater/boot_media.h"
#include "updater/checks/package_size.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/copy_text.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/is_usbdock.h"
#include "updater/common/result_codes.h"
#include "updater/common/stop_request.h"
#include "updater/common/updater_settings.h"
#include "updater/dry_run.h"
#include "updater/hooks/updater_hook.h"
#include "updater/long_options.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/payload.h"
#include "updater/post_update.h"
#include "updater/repair.h"
#include "updater/run_journal.h"
#include "updater/run_lock.h"
#include "updater/run_state.h"
#include "updater/signature_step.h"
#include "updater/status/check_report.h"
#include "updater/status/run_summary.h"
#include "updater/status/status_report.h"
#include "updater/step_result.h"
#include "updater/update_files.h"
#include "vlib_file.h"
#include "vlib_ha.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

constexpr char kUnit[] = "updater";

constexpr char kOptions[] = "hgxspv:ir:d:a:f:b:k:l:";
constexpr char kUpdateDirUnderVolume[] = "upd@te";
constexpr char kEmmcBootKey[] = "support_emmc_boot";
constexpr size_t kUniqueLength = 128;

Settings &gSettings = MutableSettings();
RunState &gRun = CurrentRun();

// What the command line asks for beyond the settings.
struct Request {
    bool checkDisk = false;     // -d
    bool checkRecover = false;  // -a
    bool checkVolumes = false;  // -p
    int hooks = 0;              // -k: 1 pre, 2 post
    bool help = false;          // -h
};

enum HookRequest { kNoHooks = 0, kPreHooks = 1, kPostHooks = 2 };

void StartUp() {
    // Before any child starts: a caller's ignored SIGCHLD must not hide our children's status.
    vela::MakeChildrenWaitable();
    gSettings.velabootPresent = 1;
    gSettings.emmcBoot = VLIBCConfKeyIsYes(kEmmcBootKey) == 1 ? 1 : 0;
    VLOG(LOG_ERR, "Start of the updater...");
    WriteUpdateLog("Start of the update...");
}

// The year of the build: the part of the build date after its last blank.
std::string BuildYear() {
    const std::string_view date = __DATE__;
    return std::string(date.substr(date.rfind(' ') + 1));
}

void PrintHelp() {
    printf("VOS updater, Copyright (c) %s Vela Corporation. All rights reserved.\n",
           BuildYear().c_str());
    fputs(
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
        " -g: for group update\n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to VelaUpgrade.tar, default to mv hda1.tgz to "
        "VelaUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n"
        " -a: check the recover patch is available or not.\n"
        " -k: execute pre/post hook\n"
        " -f: update factory partition.\n"
        " -b: update bios.\n",
        stdout);
    fflush(stdout);
}

int RejectCommandLine() {
    NoteCommandLineRejected();
    WriteFinalUpdateProgress(kStageSetUp, kProgressBadCommandLine);
    return kResultFailure;
}

// A path option stored in a fixed setting: refused when longer than the setting holds, since a cut
// path would name another place.
bool StorePathOption(char option, const char *value, char (&setting)[32]) {
    if (CopyText(setting, value, TooLong::kRefuse)) {
        return true;
    }
    VLOG(LOG_ERR, "updater: the argument of -%c is longer than %zu characters [%s]", option,
         sizeof(setting) - 1, value);
    fprintf(stderr, "updater: the argument of -%c is longer than %zu characters\n", option,
            sizeof(setting) - 1);
    return false;
}

// Enters the directory of -b or -f (the second word of the command line) as the update directory,
// kept as the absolute path of the directory entered.
bool EnterOptionDirectory(int argc, char **argv) {
    const char *dir = argc > 2 ? argv[2] : "";
    char absolute[sizeof(gSettings.szUpdateDir)];
    if (!CopyText(gSettings.szUpdateDir, dir, TooLong::kRefuse)) {
        errno = ENAMETOOLONG;
    } else if (chdir(gSettings.szUpdateDir) == 0 && getcwd(absolute, sizeof(absolute)) != nullptr &&
               CopyText(gSettings.szUpdateDir, absolute, TooLong::kRefuse)) {
        return true;
    }
    const int error = errno;
    VLOG(LOG_ERR, "fail to chdir, errno = %d, %s", error, strerror(error));
    return false;
}

// The refusal of a run while another update holds the run lock: logged and printed; the status.
int RefuseWhileAnUpdateRuns() {
    VLOG(LOG_ERR, "another update is running (%s is locked), not started", kRunLockFile);
    fprintf(stderr, "updater: another update is running, not started\n");
    return kResultRunLocked;
}

// Runs `run` (an update, -b or -f) holding the run lock for its whole length. Without the lock
// nothing is run and nothing written: the refusal is logged and printed, and the status is
// kResultRunLocked.
template <class Run>
int HoldingRunLock(Run run) {
    const RunLock lock = RunLock::Take();
    if (lock) {
        return run();
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        return RefuseWhileAnUpdateRuns();
    }
    VLOG(LOG_ERR, "fail to lock %s, errno = %d, %s; not started", kRunLockFile, error,
         strerror(error));
    fprintf(stderr, "updater: cannot lock %s: %s; not started\n", kRunLockFile, strerror(error));
    return kResultRunLocked;
}

// Runs the dry run `check` unless an update is running, which it looks for without taking the run
// lock (RunLockHolder): a check never makes an update refuse or wait, not even for an instant.
// While an update runs the check is refused as a second update would be. When it cannot be told,
// the check runs: it only reads.
template <class Check>
int UnlessAnUpdateRuns(Check check) {
    const int held = RunLockHolder();
    if (held == 1) {
        return RefuseWhileAnUpdateRuns();
    }
    if (held < 0) {
        const int error = errno;
        VLOG(LOG_ERR, "cannot tell whether an update holds %s, errno = %d, %s", kRunLockFile, error,
             strerror(error));
    }
    return check();
}

int RunBiosMode(int argc, char **argv) {
    if (const int repair = RepairInterruptedUpdate(); repair != 0) {
        return repair;
    }
    if (!EnterOptionDirectory(argc, argv)) {
        return kResultChdirFailed;
    }
    if (const StepResult signature = VerifyUpdateSignature(); signature.next != Next::kGoOn) {
        return signature.status;
    }
    if (VELABiosUpdate() != -1) {
        return 0;
    }
    VLOG(LOG_ERR, "fail to upgrade BIOS");
    if (VELARCPowerRecover() == 0) {
        VLOG(LOG_ERR, "fail to rollback bios");
    }
    return kResultBootMediaFailed;
}

int RunFactoryMode(int argc, char **argv) {
    if (const int repair = RepairInterruptedUpdate(); repair != 0) {
        return repair;
    }
    if (!EnterOptionDirectory(argc, argv)) {
        return kResultChdirFailed;
    }
    if (const StepResult signature = VerifyUpdateSignature(); signature.next != Next::kGoOn) {
        return signature.status;
    }
    if (const int refused = CheckUpdateFiles(UpdateFilesRun::kFactoryOnly); refused != 0) {
        return refused;
    }
    int groupStop = 0;
    return VELAFactoryUpdate(&groupStop);
}

// --check runs the update's checks only; the other modes are refused with it.
int RefuseInDryRun(char option) {
    VLOG(LOG_ERR, "updater: --check checks an update; -%c is a mode of its own", option);
    fprintf(stderr, "updater: --check checks an update; -%c is a mode of its own\n", option);
    return kResultFailure;
}

// Parses the options in order. Returns -2 when the run goes on to the mode choice, otherwise the
// exit status of an option that ends the program (-h, -b, -f, or a rejected command line).
constexpr int kParsed = -2;

int ParseCommandLine(int argc, char **argv, Request *request) {
    int option = 0;
    while ((option = getopt(argc, argv, kOptions)) != -1) {
        switch (option) {
            case 'h':
                request->help = true;
                PrintHelp();
                return 0;
            case 'g':
                gSettings.groupUpdate = 1;
                if (gSettings.emmcBoot != 0) {
                    CopyText(gSettings.szTargetVolume, kEmmcTargetVolume, TooLong::kRefuse);
                }
                break;
            case 'x':
                gSettings.forceDecompress = 1;
                break;
            case 's':
                gSettings.finalStage = kStageCompletedSilent;
                break;
            case 'p':
                CopyText(gSettings.szProgramPath, argv[0]);
                request->checkVolumes = true;
                break;
            case 'v':
                if (!StorePathOption('v', optarg, gSettings.szTargetVolume)) {
                    return RejectCommandLine();
                }
                break;
            case 'i':
                gSettings.forceMigrationBackup = 1;
                break;
            case 'r':
                gSettings.smallUpdate = 1;
                if (!StorePathOption('r', optarg, gSettings.szTargetVolume)) {
                    return RejectCommandLine();
                }
                break;
            case 'd':
                request->checkDisk = true;
                if (!StorePathOption('d', optarg, gSettings.szTargetVolume)) {
                    return RejectCommandLine();
                }
                break;
            case 'a':
                request->checkRecover = true;
                if (!StorePathOption('a', optarg, gSettings.szRecoverRoot)) {
                    return RejectCommandLine();
                }
                break;
            case 'f':
            case 'b':
                if (gSettings.dryRun != 0) {
                    return RefuseInDryRun(static_cast<char>(option));
                }
                return HoldingRunLock([&] {
                    return option == 'f' ? RunFactoryMode(argc, argv) : RunBiosMode(argc, argv);
                });
            case 'k':
                if (strcmp(optarg, "pre") == 0) {
                    request->hooks = kPreHooks;
                } else if (strcmp(optarg, "post") == 0) {
                    request->hooks = kPostHooks;
                } else {
                    VLOG(LOG_ERR, "updater: invalid option for -k [pre/post]");
                    return RejectCommandLine();
                }
                break;
            case 'l':
                if (optarg[0] != '\0') {
                    CopyText(gSettings.szLanguage, optarg);
                }
                break;
            default:
                VLOG(LOG_ERR, "updater: invalid option [%c]", option);
                return RejectCommandLine();
        }
    }
    return kParsed;
}

// -d: the system installed on disk against the update in the directory given. "/tmpRoot" is
// unmounted on every path.
int CheckDiskAgainstUpdate() {
    TmpRootMount tmpRoot = TmpRootMount::Adopt(gSettings.networkInstall != 0);
    return CheckSystemOnDisk(tmpRoot, nullptr, gSettings.szTargetVolume);
}

// -a: the recover patch under the root given, against its checksum file.
int CheckRecoverPatch() {
    char dir[1024] = {};
    snprintf(dir, sizeof(dir), "%s%s", gSettings.szRecoverRoot, kRecoverPatchDir);
    if (VELABootVerifyPatch(dir) == 0) {
        return 0;
    }
    VLOG(LOG_ERR, "fail to verify recover patch at %s", dir);
    return kResultFailure;
}

// ---- The update run -------------------------------------------------------------------------

// Step 2: the directory of the program (or "<target volume>/upd@te"), entered and made absolute.
StepResult EnterUpdateDir(const char *programPath) {
    const std::string_view program = programPath != nullptr ? programPath : "";
    const size_t slash = program.rfind('/');
    std::string dir = slash == std::string_view::npos
                          ? std::string(gSettings.szTargetVolume) + "/" + kUpdateDirUnderVolume
                          : std::string(program.substr(0, slash));
    if (dir.size() >= sizeof(gSettings.szUpdateDir)) {
        errno = ENAMETOOLONG;
    } else if (chdir(dir.c_str()) == 0 &&
               getcwd(gSettings.szUpdateDir, sizeof(gSettings.szUpdateDir)) != nullptr) {
        return GoOn(kStageSetUp);
    }
    const int error = errno;
    VLOG(LOG_ERR, "fail to chdir, errno = %d, %s", error, strerror(error));
    return Fail(kResultChdirFailed, kStageSetUp, Next::kExitPath);
}

// Step 2 continued: nothing of the update directory is read before the files the run will read
// or copy are known to be regular files of it.
StepResult CheckUpdateFilesStep() {
    const int refused = CheckUpdateFiles(UpdateFilesRun::kUpdate);
    return refused == 0 ? GoOn(kStageSetUp) : Fail(refused, kStageSetUp, Next::kExitPath);
}

// Small-update mode: the update must be for the running system's model.
bool SameModel() {
    SystemVersionInfo system{};
    int code = 0;
    if (ReadSystemVersion(kRunningRoot, &system, &code) != 0) {
        return false;
    }
    const std::string version = InUpdateDir(kPatchVersionFile);
    struct stat info {};
    if (stat(version.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IRUSR) == 0 || info.st_size == 0) {
        VLOG(LOG_ERR, "the file [%s] is not exist", version.c_str());
        return false;
    }
    char unique[kUniqueLength + 1] = {};
    if (VLIBCFileGetKeyValue(version.c_str(), "unique", unique, sizeof(unique), 0) < 1) {
        VLOG(LOG_ERR, "Fail to Read Patch Unique");
        return false;
    }
    if (strncasecmp(system.szUnique, unique, kUniqueLength) != 0) {
        VLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", system.szUnique, unique);
        return false;
    }
    return true;
}

// Step 3: the checks the mode asks for.
StepResult RunChecks() {
    if (gSettings.smallUpdate != 0) {
        if (SameModel()) {
            return GoOn(kStageSetUp);
        }
        VLOG(LOG_ERR, "fail to analyze smallupdate Unique");
        return Fail(kCheckModelMismatch, kStageSetUp, Next::kExitPath);
    }
    if (gSettings.groupUpdate != 0) {
        return GoOn(kStageSetUp);
    }
    const int result = CheckPackageSize(gSettings.networkInstall, &gRun.patch);
    if (result == 0) {
        return GoOn(kStageSetUp);
    }
    VLOG(LOG_ERR, "fail to analyze, error = %d, %s", result, strerror(errno));
    return Fail(result, kStageSetUp, Next::kExitPath);
}

// Step 4: the update's own maintenance tool, when it carries one; its failure is only logged.
void RunMaintenanceTool() {
    const std::string tool = InUpdateDir(kMaintenanceTool);
    if (access(tool.c_str(), F_OK) != 0) {
        return;
    }
    EnterStep("maintenance");
    VLOG(LOG_ERR, "%s exist, execute %s", kMaintenanceTool, kMaintenanceTool);
    if (VLIBCProcExeclClean(tool.c_str(), gSettings.szUpdateDir, gSettings.szTargetVolume) != 0) {
        VLOG(LOG_ERR, "Fail to execute %s", tool.c_str());
    }
}

// Step 5: the boot media, unless the update asks to leave them alone. Once the phase got past its
// preparation the media may have been written: from then on a rollback restores them.
StepResult UpdateBootMediaStep() {
    const std::string marker = InUpdateDir(kNoFlashUpdate);
    if (access(marker.c_str(), F_OK) == 0) {
        VLOG(LOG_ERR, "==== Skip flash update ====");
        return GoOn(kStageBootMedia);
    }
    const StepResult media = UpdateBootMedia();
    if (media.next != Next::kExitPath) {
        gRun.flashUpdateState = 0;
    }
    return media;
}

// The journal before the payload is placed: its boundary recorded, or, when the boot media were
// not touched, the journal begun (without a backup); then what an earlier update placed on the
// target volume and left awaiting its boot kept aside, so that a failure puts it back. False,
// after logging, when that fails.
bool JournalPayloadBegins() {
    RunJournal &journal = CurrentJournal();
    const std::string volume = gSettings.szTargetVolume;
    const std::string kept = PlacedPayloadNames(volume);
    if (!kept.empty() && !PrepareKeptPayloadDir(volume)) {
        return false;
    }
    bool recorded = false;
    if (journal.open()) {
        recorded = journal.AdvanceToPayload(PayloadSources(), kept);
    } else {
        JournalRecord record;
        record.phase = JournalPhase::kPayload;
        record.payloadSources = PayloadSources();
        record.keptPayload = kept;
        record.targetVolume = volume;
        record.backupRelease = ReleaseOf(kSystemVersionFile);
        record.updateRelease = ReleaseOf(InUpdateDir(kPatchVersionFile));
        record.updateDir = gSettings.szUpdateDir;
        recorded = journal.Begin(record);
    }
    if (!recorded) {
        VLOG(LOG_ERR, "fail to record the placement of the payload in %s", kJournalFile);
        return false;
    }
    BeginChanges();
    return kept.empty() || KeepPlacedPayload(volume, kept);
}

// Step 6: migration backup and payload placement.
StepResult PostUpdatePhase() {
    WriteUpdateProgress(kStagePostUpdate, kProgressPostUpdateStart);
    if (gSettings.groupUpdate != 0) {
        return GoOn(kStagePostUpdate);
    }
    EnterStep("migration-backup");
    if ((gSettings.forceMigrationBackup != 0 || gSettings.smallUpdate == 0) && IsUsbdock() == 0 &&
        VELAMigrationBackup() != 0 && SupportDualHead() == 1) {
        VLOG(LOG_ERR, "Failed to backup image");
        return Fail(kResultMigrationBackupFailed, kStagePostUpdate, Next::kRollback);
    }
    if (gSettings.smallUpdate != 0) {
        return GoOn(kStagePostUpdate);
    }
    if (StopRequested()) {
        return Fail(kResultStopped, kStagePostUpdate, Next::kRollback);
    }
    EnterStep("payload");
    if (!JournalPayloadBegins()) {
        if (CurrentJournal().open()) {
            RemovePlacedPayload();  // puts back what was kept aside before the failure
        }
        return Fail(kResultPayloadFailed, kStagePostUpdate, Next::kRollback);
    }
    std::string placed;
    if (PlaceRootArchive(&placed) != 0) {
        RemovePlacedPayload();
        NotePayloadRemoved();
        VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return Fail(kResultPayloadFailed, kStagePostUpdate, Next::kRollback);
    }
    if (StopRequested()) {
        return Fail(kResultStopped, kStagePostUpdate, Next::kRollback);
    }
    // The last change the run undoes: from here on it completes (and so would the repair).
    CurrentJournal().Advance(JournalPhase::kPayloadPlaced,
                             placed.empty() ? "" : placed.substr(placed.rfind('/') + 1));
    EndChanges();
    MoveExtras();
    ReturnUnreplacedPayload(gSettings.szTargetVolume, CurrentJournal().record().keptPayload,
                            !placed.empty());
    return GoOn(kStagePostUpdate);
}

// Step 7: the end of a successful update.
StepResult FinishStep() {
    EnterStep("finish");
    FinishPostUpdate();
    return GoOn(kStagePostUpdate);
}

int FailureReport() {
    if (gRun.status == kResultStopped) {
        NoteStopSignal(StopSignal());
    }
    ResetServiceReasons();
    char message[64] = {};
    snprintf(message, sizeof(message), "Failed to accomplish the update! (errno = %d)",
             gRun.status);
    VLOG(LOG_ERR, "%s", message);
    WriteUpdateLog(message);
    WriteFinalUpdateProgress(gRun.failureStage, -gRun.status);
    return gRun.status;
}

// Back to the directory of the start; status 2 when that fails.
void RestoreDirectory(vela::UniqueFd *savedDir) {
    if (fchdir(savedDir->get()) != 0) {
        gRun.status = kResultCwdRestoreFailed;
    }
    savedDir->reset();
}

// Whether a failed run put back everything it had changed: the boot files restored (when it had
// written any), a staged BIOS image withdrawn (or an earlier update's put back), no root archive
// of the run's left on the target volume and an earlier update's payload back in its place.
bool PutEverythingBack(const JournalRecord &record) {
    return (record.phase < JournalPhase::kPayload ||
            PlacedPayloadPutBack(record.targetVolume, record.keptPayload)) &&
           BootMediaPutBack();
}

// The end of a run's journal: closed when the run finished with the appliance whole (a success,
// or a failure that put everything back); otherwise it stays, with the backup, for the repair at
// the next start. Whether the journal is closed (or was never opened).
bool SettleJournal() {
    RunJournal &journal = CurrentJournal();
    if (!journal.open()) {
        return true;
    }
    if (gRun.status == 0 || PutEverythingBack(journal.record())) {
        return journal.Close();
    }
    VLOG(LOG_ERR,
         "the update stays recorded in flight in %s, with its backup: the next start "
         "repairs it",
         kJournalFile);
    NoteRepairPending();
    return false;
}

int ExitPath(vela::UniqueFd *savedDir) {
    SettleJournal();
    RestoreDirectory(savedDir);
    return FailureReport();
}

// Step 8: the backup directory removed (once no journal names it), the directory restored, the
// outcome reported.
int Tail(vela::UniqueFd *savedDir) {
    if (SettleJournal()) {
        const std::string backup = std::string(gSettings.szTargetVolume) + "/" + kBootBackupDirName;
        const int removed = VLIBCProcExeclClean(vela::program::kRm, "-rf", backup.c_str());
        if (removed != 0) {
            VLOG(LOG_ERR, "fail to remove %s [%d]", backup.c_str(), removed);
        }
    }
    RestoreDirectory(savedDir);
    if (gRun.status != 0) {
        return FailureReport();
    }
    WriteFinalUpdateProgress(gSettings.finalStage, kProgressCompleted);
    EnterStep("done");
    if (StopSignal() != 0) {
        VLOG(LOG_ERR, "%s arrived after the update's last change: the update was completed",
             StopSignalName(StopSignal()));
    }
    return 0;
}

// The rollback: the boot media restored when they may have been written, outside group update
// mode. False when the boot partition could not be opened for it.
bool RollBack() {
    return gRun.flashUpdateState != 0 || gSettings.groupUpdate != 0 || RollbackBootMedia() != -1;
}

// A stop signal that arrived during a step ends the run there with kResultStopped: through the
// exit path before the run changed anything, through the rollback once it did. A step that failed
// meanwhile keeps its way out.
StepResult StopWhenAsked(StepResult step) {
    if (!StopRequested()) {
        return step;
    }
    if (step.next == Next::kGoOn) {
        step.next = ChangesBegun() ? Next::kRollback : Next::kExitPath;
    }
    VLOG(LOG_ERR, "%s received: the update stops%s", StopSignalName(StopSignal()),
         step.next == Next::kRollback ? " and rolls back" : "");
    return Fail(kResultStopped, step.stage, step.next);
}

// Steps 2 to 8. The first step that does not go on ends the run with its status and stage: through
// the exit path, or through the rollback and then step 8. After the last change (the payload
// placed) a stop signal no longer stops the run.
int RunUpdateSteps(const char *programPath, vela::UniqueFd *savedDir) {
    StepResult step = StopWhenAsked(EnterUpdateDir(programPath));
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(VerifyUpdateSignature());
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(CheckUpdateFilesStep());
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(RunChecks());
    }
    if (step.next == Next::kGoOn) {
        RunMaintenanceTool();
        step = StopWhenAsked(GoOn(kStageSetUp));
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(UpdateBootMediaStep());
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(PostUpdatePhase());
    }
    if (step.next == Next::kGoOn) {
        EndChanges();
        step = FinishStep();
    }
    gRun.status = step.status;
    gRun.failureStage = step.stage;
    if (step.next == Next::kExitPath || (step.next == Next::kRollback && !RollBack())) {
        return ExitPath(savedDir);
    }
    return Tail(savedDir);
}

// --check: the update's set-up and checks, then the checks of what it would write; nothing is
// written, and the directory of the start is restored. The report goes to standard output.
int DryRunUpdate(const char *programPath) {
    int status = kResultCwdOpenFailed;
    vela::UniqueFd savedDir(open(".", O_RDONLY | O_CLOEXEC));
    if (savedDir) {
        StepResult step = EnterUpdateDir(programPath);
        const bool entered = step.next == Next::kGoOn;
        NoteCheck("update directory", entered ? CheckResult::kOk : CheckResult::kFailed,
                  entered ? gSettings.szUpdateDir : "cannot be entered");
        if (entered) {
            step = VerifyUpdateSignature();
        }
        if (step.next == Next::kGoOn) {
            step = CheckUpdateFilesStep();
        }
        const bool checked = step.next == Next::kGoOn;
        if (checked) {
            step = RunChecks();
        }
        if (gSettings.smallUpdate != 0 && checked) {
            NoteCheck("model", step.next == Next::kGoOn ? CheckResult::kOk : CheckResult::kFailed,
                      "small-update mode: the model identity only");
        }
        status = step.next == Next::kGoOn ? CheckWhatTheUpdateWouldWrite() : step.status;
        if (fchdir(savedDir.get()) != 0) {
            status = kResultCwdRestoreFailed;
        }
    }
    fputs(CheckReportText(status, JsonReportRequested()).c_str(), stdout);
    fflush(stdout);
    return status;
}

int RunUpdate(const char *programPath) {
    // An interrupted update is made whole first; a repair that cannot complete stops the update
    // before anything of it runs.
    gRun.status = RepairInterruptedUpdate();
    if (gRun.status != 0) {
        return FailureReport();
    }
    CatchStopSignals();
    EnterStep("checks");
    gRun.failureStage = kStageSetUp;
    vela::UniqueFd savedDir(open(".", O_RDONLY | O_CLOEXEC));
    if (!savedDir) {
        const int error = errno;
        VLOG(LOG_ERR, "fail to open current directory. errno=%d, %s", error, strerror(error));
        gRun.status = kResultCwdOpenFailed;
        return FailureReport();
    }
    return RunUpdateSteps(programPath, &savedDir);
}

// The update, holding the run lock, or with --check its dry run, which takes no lock.
int UpdateOrCheck(const char *programPath) {
    if (gSettings.dryRun != 0) {
        return UnlessAnUpdateRuns([&] { return DryRunUpdate(programPath); });
    }
    return HoldingRunLock([&] { return RunUpdate(programPath); });
}

void DisableNcq() {
    if (access(vela::program::kDisableNcq, F_OK) != 0) {
        return;
    }
    const std::string command =
        std::string(vela::program::kSh) + " " + vela::ShellQuote(vela::program::kDisableNcq);
    if (UPDTExecute(command.c_str()) == 0) {
        VLOG(LOG_ERR, "Disable NCQ done");
    }
}

int RunMode(const Request &request, const char *programPath) {
    gSettings.networkInstall = access(kInitrd, F_OK) != 0 ? 1 : 0;
    if (gSettings.dryRun != 0 &&
        (request.checkDisk || request.checkRecover ||
         (gSettings.networkInstall == 0 && (request.checkVolumes || request.hooks != kNoHooks)))) {
        return RefuseInDryRun(request.checkDisk      ? 'd'
                              : request.checkRecover ? 'a'
                              : request.checkVolumes ? 'p'
                                                     : 'k');
    }
    if (gSettings.networkInstall != 0) {
        if (gSettings.dryRun == 0) {  // it changes the disks' settings
            DisableNcq();
        }
        if (request.checkDisk) {
            return CheckDiskAgainstUpdate();
        }
        if (request.checkRecover) {
            return CheckRecoverPatch();
        }
        return UpdateOrCheck(programPath);
    }
    if (request.checkDisk) {
        VLOG(LOG_ERR, "Bad parameters: is network install: %d", 0);
        return kResultFailure;
    }
    if (request.checkRecover) {
        return CheckRecoverPatch();
    }
    if (request.checkVolumes) {
        return CheckPackageSizeFullVolume();
    }
    if (request.hooks != kNoHooks) {
        return RunVersionHooks(request.hooks == kPreHooks ? 1 : 0);
    }
    return UpdateOrCheck(programPath);
}

// --recover: the repair of an interrupted update, under the run lock, for the appliance's start-up
// scripts. With nothing to repair it exits 0 at once and writes nothing.
int RecoverMode() {
    vela::MakeChildrenWaitable();
    if (!InterruptedUpdateRecorded()) {
        NoteRepair("no interrupted update to repair");
        return 0;
    }
    return HoldingRunLock([] { return RepairInterruptedUpdate(); });
}

}  // namespace

int UpdaterMain(int argc, char **argv) {
    const int early = TakeLongOptions(&argc, argv);
    if (early != kRunGoesOn) {
        return early;
    }
    // A dry run's report stays clean on a terminal: its diagnostics go to the system log only.
    if (gSettings.dryRun == 0) {
        vela::EchoLogToTerminal();
    }
    if (RecoverRequested()) {
        const int status = RecoverMode();
        PrintClosingLine(status);
        return status;
    }
    StartUp();
    Request request;
    int status = ParseCommandLine(argc, argv, &request);
    if (status == kParsed) {
        status = RunMode(request, argc > 0 ? argv[0] : nullptr);
    }
    if (!request.help && gSettings.dryRun == 0) {
        PrintClosingLine(status);
    }
    return status;
}

}  // namespace updater
