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
#include <utility>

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
#include "updater/dry_run.h"
#include "updater/hooks/updater_hook.h"
#include "updater/long_options.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/payload.h"
#include "updater/post_update.h"
#include "updater/repair.h"
#include "updater/run/run.h"
#include "updater/run/run_journal.h"
#include "updater/run_lock.h"
#include "updater/signature_step.h"
#include "updater/status/status_channels.h"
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

// The longest update directory path (with its terminating NUL) the updater takes.
constexpr size_t kUpdateDirMax = 256;

// What the command line asks for beyond the settings.
struct Request {
    bool checkDisk = false;     // -d
    bool checkRecover = false;  // -a
    bool checkVolumes = false;  // -p
    int hooks = 0;              // -k: 1 pre, 2 post
    bool help = false;          // -h
    char optionDir = 0;         // -b or -f: the mode of the directory given
    bool json = false;          // --json with --check
};

enum HookRequest { kNoHooks = 0, kPreHooks = 1, kPostHooks = 2 };

// The start of every mode but --recover: the settings that the platform gives, before the command
// line is parsed.
void StartUp(Settings *settings, const StatusChannels &channels) {
    // Before any child starts: a caller's ignored SIGCHLD must not hide our children's status.
    vela::MakeChildrenWaitable();
    settings->velabootPresent = 1;
    settings->emmcBoot = VLIBCConfKeyIsYes(kEmmcBootKey) == 1 ? 1 : 0;
    VLOG(LOG_ERR, "Start of the updater...");
    channels.Log("Start of the update...");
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

int RejectCommandLine(StatusChannels &channels) {
    channels.summary.NoteCommandLineRejected();
    channels.FinalProgress(kStageSetUp, kProgressBadCommandLine);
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

// The directory just entered becomes the run's update directory: its absolute path `absolute`,
// the update's version record read from it, and the directory itself held open (the open of "."
// takes exactly what was entered).
void AdoptUpdateDir(Run &run, const char *absolute) {
    run.updateDir = absolute;
    run.versions.SetUpdateDir(run.updateDir);
    run.updateDirFd.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    run.updateDirError = run.updateDirFd ? 0 : errno;
}

// Enters `dir` (shorter than kUpdateDirMax) as the run's update directory. False, errno set,
// when it cannot be entered.
bool EnterDirectory(Run &run, const std::string &dir) {
    char absolute[kUpdateDirMax];
    if (dir.size() >= kUpdateDirMax) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (chdir(dir.c_str()) != 0 || getcwd(absolute, sizeof(absolute)) == nullptr) {
        return false;
    }
    AdoptUpdateDir(run, absolute);
    return true;
}

// Enters the directory of -b or -f (the second word of the command line) as the update directory,
// kept as the absolute path of the directory entered.
bool EnterOptionDirectory(Run &run, int argc, char **argv) {
    if (EnterDirectory(run, argc > 2 ? argv[2] : "")) {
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
template <class Body>
int HoldingRunLock(Body body) {
    const RunLock lock = RunLock::Take();
    if (lock) {
        return body();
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

int RunBiosMode(Run &run, int argc, char **argv) {
    if (const int repair = RepairInterruptedUpdate(run.channels.summary); repair != 0) {
        return repair;
    }
    if (!EnterOptionDirectory(run, argc, argv)) {
        return kResultChdirFailed;
    }
    if (const StepResult signature = VerifyUpdateSignature(run); signature.next != Next::kGoOn) {
        return signature.status;
    }
    if (VELABiosUpdate(run.updateDir.c_str()) != -1) {
        return 0;
    }
    VLOG(LOG_ERR, "fail to upgrade BIOS");
    if (VELARCPowerRecover() == 0) {
        VLOG(LOG_ERR, "fail to rollback bios");
    }
    return kResultBootMediaFailed;
}

int RunFactoryMode(Run &run, int argc, char **argv) {
    if (const int repair = RepairInterruptedUpdate(run.channels.summary); repair != 0) {
        return repair;
    }
    if (!EnterOptionDirectory(run, argc, argv)) {
        return kResultChdirFailed;
    }
    if (const StepResult signature = VerifyUpdateSignature(run); signature.next != Next::kGoOn) {
        return signature.status;
    }
    if (const int refused = CheckUpdateFiles(UpdateFilesRun::kFactoryOnly, run); refused != 0) {
        return refused;
    }
    int groupStop = 0;
    return VELAFactoryUpdate(&groupStop, 0, run.updateDir.c_str());
}

// --check runs the update's checks only; the other modes are refused with it.
int RefuseInDryRun(char option) {
    VLOG(LOG_ERR, "updater: --check checks an update; -%c is a mode of its own", option);
    fprintf(stderr, "updater: --check checks an update; -%c is a mode of its own\n", option);
    return kResultFailure;
}

// Parses the options in order into *settings and *request; -b and -f end the parse (their
// directory is the next word). Returns -2 when the run goes on to the mode choice, otherwise the
// exit status of an option that ends the program (-h, or a rejected command line).
constexpr int kParsed = -2;

int ParseCommandLine(int argc, char **argv, Settings *settings, Request *request,
                     StatusChannels &channels) {
    int option = 0;
    while ((option = getopt(argc, argv, kOptions)) != -1) {
        switch (option) {
            case 'h':
                request->help = true;
                PrintHelp();
                return 0;
            case 'g':
                settings->groupUpdate = 1;
                if (settings->emmcBoot != 0) {
                    CopyText(settings->szTargetVolume, kEmmcTargetVolume, TooLong::kRefuse);
                }
                break;
            case 'x':
                settings->forceDecompress = 1;
                break;
            case 's':
                settings->finalStage = kStageCompletedSilent;
                break;
            case 'p':
                CopyText(settings->szProgramPath, argv[0]);
                request->checkVolumes = true;
                break;
            case 'v':
                if (!StorePathOption('v', optarg, settings->szTargetVolume)) {
                    return RejectCommandLine(channels);
                }
                break;
            case 'i':
                settings->forceMigrationBackup = 1;
                break;
            case 'r':
                settings->smallUpdate = 1;
                if (!StorePathOption('r', optarg, settings->szTargetVolume)) {
                    return RejectCommandLine(channels);
                }
                break;
            case 'd':
                request->checkDisk = true;
                if (!StorePathOption('d', optarg, settings->szTargetVolume)) {
                    return RejectCommandLine(channels);
                }
                break;
            case 'a':
                request->checkRecover = true;
                if (!StorePathOption('a', optarg, settings->szRecoverRoot)) {
                    return RejectCommandLine(channels);
                }
                break;
            case 'f':
            case 'b':
                if (settings->dryRun != 0) {
                    return RefuseInDryRun(static_cast<char>(option));
                }
                request->optionDir = static_cast<char>(option);
                return kParsed;
            case 'k':
                if (strcmp(optarg, "pre") == 0) {
                    request->hooks = kPreHooks;
                } else if (strcmp(optarg, "post") == 0) {
                    request->hooks = kPostHooks;
                } else {
                    VLOG(LOG_ERR, "updater: invalid option for -k [pre/post]");
                    return RejectCommandLine(channels);
                }
                break;
            case 'l':
                if (optarg[0] != '\0') {
                    CopyText(settings->szLanguage, optarg);
                }
                break;
            default:
                VLOG(LOG_ERR, "updater: invalid option [%c]", option);
                return RejectCommandLine(channels);
        }
    }
    return kParsed;
}

// -d: the system installed on disk against the update in the directory given. "/tmpRoot" is
// unmounted on every path.
int CheckDiskAgainstUpdate(Run &run) {
    TmpRootMount tmpRoot = TmpRootMount::Adopt(run.settings.networkInstall != 0);
    return CheckSystemOnDisk(tmpRoot, nullptr, run.settings.szTargetVolume, run.channels);
}

// -a: the recover patch under the root given, against its checksum file.
int CheckRecoverPatch(const Run &run) {
    char dir[1024] = {};
    snprintf(dir, sizeof(dir), "%s%s", run.settings.szRecoverRoot, kRecoverPatchDir);
    if (VELABootVerifyPatch(dir) == 0) {
        return 0;
    }
    VLOG(LOG_ERR, "fail to verify recover patch at %s", dir);
    return kResultFailure;
}

// ---- The update run -------------------------------------------------------------------------

// Step 2: the directory of the program (or "<target volume>/upd@te"), entered and made absolute.
StepResult EnterUpdateDir(Run &run, const char *programPath) {
    const std::string_view program = programPath != nullptr ? programPath : "";
    const size_t slash = program.rfind('/');
    std::string dir = slash == std::string_view::npos
                          ? std::string(run.settings.szTargetVolume) + "/" + kUpdateDirUnderVolume
                          : std::string(program.substr(0, slash));
    if (EnterDirectory(run, dir)) {
        return GoOn(kStageSetUp);
    }
    const int error = errno;
    VLOG(LOG_ERR, "fail to chdir, errno = %d, %s", error, strerror(error));
    return Fail(kResultChdirFailed, kStageSetUp, Next::kExitPath);
}

// Step 2 continued: nothing of the update directory is read before the files the run will read
// or copy are known to be regular files of it.
StepResult CheckUpdateFilesStep(Run &run) {
    const int refused = CheckUpdateFiles(UpdateFilesRun::kUpdate, run);
    return refused == 0 ? GoOn(kStageSetUp) : Fail(refused, kStageSetUp, Next::kExitPath);
}

// Small-update mode: the update must be for the running system's model.
bool SameModel(Run &run) {
    SystemVersionInfo system{};
    int code = 0;
    if (run.versions.ReadSystem(&system, &code) != 0) {
        return false;
    }
    const std::string version = run.InUpdateDir(kPatchVersionFile);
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
StepResult RunChecks(Run &run) {
    if (run.settings.smallUpdate != 0) {
        if (SameModel(run)) {
            return GoOn(kStageSetUp);
        }
        VLOG(LOG_ERR, "fail to analyze smallupdate Unique");
        return Fail(kCheckModelMismatch, kStageSetUp, Next::kExitPath);
    }
    if (run.settings.groupUpdate != 0) {
        return GoOn(kStageSetUp);
    }
    const int result =
        CheckPackageSize(run.settings.networkInstall, &run.patch, run.channels, run.versions);
    if (result == 0) {
        return GoOn(kStageSetUp);
    }
    VLOG(LOG_ERR, "fail to analyze, error = %d, %s", result, strerror(errno));
    return Fail(result, kStageSetUp, Next::kExitPath);
}

// Step 4: the update's own maintenance tool, when it carries one; its failure is only logged.
void RunMaintenanceTool(Run &run) {
    const std::string tool = run.InUpdateDir(kMaintenanceTool);
    if (access(tool.c_str(), F_OK) != 0) {
        return;
    }
    run.channels.summary.EnterStep("maintenance");
    VLOG(LOG_ERR, "%s exist, execute %s", kMaintenanceTool, kMaintenanceTool);
    if (VLIBCProcExeclClean(tool.c_str(), run.updateDir.c_str(), run.settings.szTargetVolume) !=
        0) {
        VLOG(LOG_ERR, "Fail to execute %s", tool.c_str());
    }
}

// Step 5: the boot media, unless the update asks to leave them alone. Once the phase got past its
// preparation the media may have been written: from then on a rollback restores them.
StepResult UpdateBootMediaStep(Run &run) {
    const std::string marker = run.InUpdateDir(kNoFlashUpdate);
    if (access(marker.c_str(), F_OK) == 0) {
        VLOG(LOG_ERR, "==== Skip flash update ====");
        return GoOn(kStageBootMedia);
    }
    const StepResult media = UpdateBootMedia(run);
    if (media.next != Next::kExitPath) {
        run.flashUpdateState = 0;
    }
    return media;
}

// The journal before the payload is placed: its boundary recorded, or, when the boot media were
// not touched, the journal begun (without a backup); then what an earlier update placed on the
// target volume and left awaiting its boot kept aside, so that a failure puts it back. False,
// after logging, when that fails.
bool JournalPayloadBegins(Run &run) {
    RunJournal &journal = run.journal;
    const std::string volume = run.settings.szTargetVolume;
    const std::string kept = PlacedPayloadNames(volume);
    if (!kept.empty() && !PrepareKeptPayloadDir(volume)) {
        return false;
    }
    bool recorded = false;
    if (journal.open()) {
        recorded = journal.AdvanceToPayload(PayloadSources(run), kept);
    } else {
        JournalRecord record;
        record.phase = JournalPhase::kPayload;
        record.payloadSources = PayloadSources(run);
        record.keptPayload = kept;
        record.targetVolume = volume;
        record.backupRelease = ReleaseOf(kSystemVersionFile);
        record.updateRelease = ReleaseOf(run.InUpdateDir(kPatchVersionFile));
        record.updateDir = run.updateDir;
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
StepResult PostUpdatePhase(Run &run) {
    const Settings &settings = run.settings;
    run.channels.Progress(kStagePostUpdate, kProgressPostUpdateStart);
    if (settings.groupUpdate != 0) {
        return GoOn(kStagePostUpdate);
    }
    run.channels.summary.EnterStep("migration-backup");
    if ((settings.forceMigrationBackup != 0 || settings.smallUpdate == 0) && IsUsbdock() == 0 &&
        VELAMigrationBackup(run.updateDir.c_str(), settings.networkInstall) != 0 &&
        SupportDualHead() == 1) {
        VLOG(LOG_ERR, "Failed to backup image");
        return Fail(kResultMigrationBackupFailed, kStagePostUpdate, Next::kRollback);
    }
    if (settings.smallUpdate != 0) {
        return GoOn(kStagePostUpdate);
    }
    if (StopRequested()) {
        return Fail(kResultStopped, kStagePostUpdate, Next::kRollback);
    }
    run.channels.summary.EnterStep("payload");
    if (!JournalPayloadBegins(run)) {
        if (run.journal.open()) {
            RemovePlacedPayload(run);  // puts back what was kept aside before the failure
        }
        return Fail(kResultPayloadFailed, kStagePostUpdate, Next::kRollback);
    }
    std::string placed;
    if (PlaceRootArchive(run, &placed) != 0) {
        RemovePlacedPayload(run);
        run.channels.summary.NotePayloadRemoved();
        VLOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return Fail(kResultPayloadFailed, kStagePostUpdate, Next::kRollback);
    }
    if (StopRequested()) {
        return Fail(kResultStopped, kStagePostUpdate, Next::kRollback);
    }
    // The last change the run undoes: from here on it completes (and so would the repair).
    run.journal.Advance(JournalPhase::kPayloadPlaced,
                        placed.empty() ? "" : placed.substr(placed.rfind('/') + 1));
    EndChanges();
    MoveExtras(run);
    ReturnUnreplacedPayload(settings.szTargetVolume, run.journal.record().keptPayload,
                            !placed.empty());
    return GoOn(kStagePostUpdate);
}

// Step 7: the end of a successful update.
StepResult FinishStep(Run &run) {
    run.channels.summary.EnterStep("finish");
    FinishPostUpdate(run);
    return GoOn(kStagePostUpdate);
}

int FailureReport(Run &run) {
    if (run.status == kResultStopped) {
        run.channels.summary.NoteStopSignal(StopSignal());
    }
    ResetServiceReasons();
    char message[64] = {};
    snprintf(message, sizeof(message), "Failed to accomplish the update! (errno = %d)", run.status);
    VLOG(LOG_ERR, "%s", message);
    run.channels.Log(message);
    run.channels.FinalProgress(run.failureStage, -run.status);
    return run.status;
}

// Back to the directory of the start; status 2 when that fails.
void RestoreDirectory(Run &run, vela::UniqueFd *savedDir) {
    if (fchdir(savedDir->get()) != 0) {
        run.status = kResultCwdRestoreFailed;
    }
    savedDir->reset();
}

// Whether a failed run put back everything it had changed: the boot files restored (when it had
// written any), a staged BIOS image withdrawn (or an earlier update's put back), no root archive
// of the run's left on the target volume and an earlier update's payload back in its place.
bool PutEverythingBack(const Run &run, const JournalRecord &record) {
    return (record.phase < JournalPhase::kPayload ||
            PlacedPayloadPutBack(record.targetVolume, record.keptPayload)) &&
           BootMediaPutBack(run);
}

// The end of a run's journal: closed when the run finished with the appliance whole (a success,
// or a failure that put everything back); otherwise it stays, with the backup, for the repair at
// the next start. Whether the journal is closed (or was never opened).
bool SettleJournal(Run &run) {
    RunJournal &journal = run.journal;
    if (!journal.open()) {
        return true;
    }
    if (run.status == 0 || PutEverythingBack(run, journal.record())) {
        return journal.Close();
    }
    VLOG(LOG_ERR,
         "the update stays recorded in flight in %s, with its backup: the next start "
         "repairs it",
         kJournalFile);
    run.channels.summary.NoteRepairPending();
    return false;
}

int ExitPath(Run &run, vela::UniqueFd *savedDir) {
    SettleJournal(run);
    RestoreDirectory(run, savedDir);
    return FailureReport(run);
}

// Step 8: the backup directory removed (once no journal names it), the directory restored, the
// outcome reported.
int Tail(Run &run, vela::UniqueFd *savedDir) {
    if (SettleJournal(run)) {
        const std::string backup =
            std::string(run.settings.szTargetVolume) + "/" + kBootBackupDirName;
        const int removed = VLIBCProcExeclClean(vela::program::kRm, "-rf", backup.c_str());
        if (removed != 0) {
            VLOG(LOG_ERR, "fail to remove %s [%d]", backup.c_str(), removed);
        }
    }
    RestoreDirectory(run, savedDir);
    if (run.status != 0) {
        return FailureReport(run);
    }
    run.channels.FinalProgress(run.settings.finalStage, kProgressCompleted);
    run.channels.summary.EnterStep("done");
    if (StopSignal() != 0) {
        VLOG(LOG_ERR, "%s arrived after the update's last change: the update was completed",
             StopSignalName(StopSignal()));
    }
    return 0;
}

// The rollback: the boot media restored when they may have been written, outside group update
// mode. False when the boot partition could not be opened for it.
bool RollBack(Run &run) {
    return run.flashUpdateState != 0 || run.settings.groupUpdate != 0 ||
           RollbackBootMedia(run) != -1;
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
int RunUpdateSteps(Run &run, const char *programPath, vela::UniqueFd *savedDir) {
    StepResult step = StopWhenAsked(EnterUpdateDir(run, programPath));
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(VerifyUpdateSignature(run));
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(CheckUpdateFilesStep(run));
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(RunChecks(run));
    }
    if (step.next == Next::kGoOn) {
        RunMaintenanceTool(run);
        step = StopWhenAsked(GoOn(kStageSetUp));
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(UpdateBootMediaStep(run));
    }
    if (step.next == Next::kGoOn) {
        step = StopWhenAsked(PostUpdatePhase(run));
    }
    if (step.next == Next::kGoOn) {
        EndChanges();
        step = FinishStep(run);
    }
    run.status = step.status;
    run.failureStage = step.stage;
    if (step.next == Next::kExitPath || (step.next == Next::kRollback && !RollBack(run))) {
        return ExitPath(run, savedDir);
    }
    return Tail(run, savedDir);
}

// --check: the update's set-up and checks, then the checks of what it would write; nothing is
// written, and the directory of the start is restored. The report goes to standard output.
int DryRunUpdate(Run &run, const char *programPath, bool json) {
    int status = kResultCwdOpenFailed;
    CheckNotes &notes = run.channels.notes;
    vela::UniqueFd savedDir(open(".", O_RDONLY | O_CLOEXEC));
    if (savedDir) {
        StepResult step = EnterUpdateDir(run, programPath);
        const bool entered = step.next == Next::kGoOn;
        notes.NoteCheck("update directory", entered ? CheckResult::kOk : CheckResult::kFailed,
                        entered ? run.updateDir : "cannot be entered");
        if (entered) {
            step = VerifyUpdateSignature(run);
        }
        if (step.next == Next::kGoOn) {
            step = CheckUpdateFilesStep(run);
        }
        const bool checked = step.next == Next::kGoOn;
        if (checked) {
            step = RunChecks(run);
        }
        if (run.settings.smallUpdate != 0 && checked) {
            notes.NoteCheck("model",
                            step.next == Next::kGoOn ? CheckResult::kOk : CheckResult::kFailed,
                            "small-update mode: the model identity only");
        }
        status = step.next == Next::kGoOn ? CheckWhatTheUpdateWouldWrite(run) : step.status;
        if (fchdir(savedDir.get()) != 0) {
            status = kResultCwdRestoreFailed;
        }
    }
    fputs(notes.ReportText(status, json, run.updateDir).c_str(), stdout);
    fflush(stdout);
    return status;
}

int RunUpdate(Run &run, const char *programPath) {
    // An interrupted update is made whole first; a repair that cannot complete stops the update
    // before anything of it runs.
    run.status = RepairInterruptedUpdate(run.channels.summary);
    if (run.status != 0) {
        return FailureReport(run);
    }
    CatchStopSignals();
    run.channels.summary.EnterStep("checks");
    run.failureStage = kStageSetUp;
    vela::UniqueFd savedDir(open(".", O_RDONLY | O_CLOEXEC));
    if (!savedDir) {
        const int error = errno;
        VLOG(LOG_ERR, "fail to open current directory. errno=%d, %s", error, strerror(error));
        run.status = kResultCwdOpenFailed;
        return FailureReport(run);
    }
    return RunUpdateSteps(run, programPath, &savedDir);
}

// The update, holding the run lock, or with --check its dry run, which takes no lock.
int UpdateOrCheck(Run &run, const Request &request, const char *programPath) {
    if (run.settings.dryRun != 0) {
        return UnlessAnUpdateRuns([&] { return DryRunUpdate(run, programPath, request.json); });
    }
    return HoldingRunLock([&] { return RunUpdate(run, programPath); });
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

// The mode the command line chose, run with `run`.
int RunMode(const Request &request, Run &run, int argc, char **argv) {
    const Settings &settings = run.settings;
    const char *programPath = argc > 0 ? argv[0] : nullptr;
    if (request.optionDir != 0) {
        return HoldingRunLock([&] {
            return request.optionDir == 'f' ? RunFactoryMode(run, argc, argv)
                                            : RunBiosMode(run, argc, argv);
        });
    }
    if (settings.dryRun != 0 &&
        (request.checkDisk || request.checkRecover ||
         (settings.networkInstall == 0 && (request.checkVolumes || request.hooks != kNoHooks)))) {
        return RefuseInDryRun(request.checkDisk      ? 'd'
                              : request.checkRecover ? 'a'
                              : request.checkVolumes ? 'p'
                                                     : 'k');
    }
    if (settings.networkInstall != 0) {
        if (settings.dryRun == 0) {  // it changes the disks' settings
            DisableNcq();
        }
        if (request.checkDisk) {
            return CheckDiskAgainstUpdate(run);
        }
        if (request.checkRecover) {
            return CheckRecoverPatch(run);
        }
        return UpdateOrCheck(run, request, programPath);
    }
    if (request.checkDisk) {
        VLOG(LOG_ERR, "Bad parameters: is network install: %d", 0);
        return kResultFailure;
    }
    if (request.checkRecover) {
        return CheckRecoverPatch(run);
    }
    if (request.checkVolumes) {
        return CheckPackageSizeFullVolume(settings);
    }
    if (request.hooks != kNoHooks) {
        return RunVersionHooks(request.hooks == kPreHooks ? 1 : 0);
    }
    return UpdateOrCheck(run, request, programPath);
}

// --recover: the repair of an interrupted update, under the run lock, for the appliance's start-up
// scripts. With nothing to repair it exits 0 at once and writes nothing.
int RecoverMode(RunSummary &summary) {
    vela::MakeChildrenWaitable();
    if (!InterruptedUpdateRecorded()) {
        summary.NoteRepair("no interrupted update to repair");
        return 0;
    }
    return HoldingRunLock([&] { return RepairInterruptedUpdate(summary); });
}

}  // namespace

int UpdaterMain(int argc, char **argv) {
    LongOptions longOptions;
    const int early = TakeLongOptions(&argc, argv, &longOptions);
    if (early != kRunGoesOn) {
        return early;
    }
    // A dry run's report stays clean on a terminal: its diagnostics go to the system log only.
    if (!longOptions.check) {
        vela::EchoLogToTerminal();
    }
    if (longOptions.recover) {
        RunSummary summary;
        const int status = RecoverMode(summary);
        summary.PrintClosingLine(status);
        return status;
    }
    Settings settings;
    settings.dryRun = longOptions.check ? 1 : 0;
    StatusChannels channels(settings.dryRun);
    StartUp(&settings, channels);
    Request request;
    request.json = longOptions.json;
    int status = ParseCommandLine(argc, argv, &settings, &request, channels);
    if (status != kParsed) {
        if (!request.help && settings.dryRun == 0) {
            channels.summary.PrintClosingLine(status);
        }
        return status;
    }
    // The last setting, then the settings are frozen in the run. -b and -f take no part of it.
    if (request.optionDir == 0) {
        settings.networkInstall = access(kInitrd, F_OK) != 0 ? 1 : 0;
    }
    Run run(settings, std::move(channels));
    status = RunMode(request, run, argc, argv);
    if (settings.dryRun == 0) {
        run.channels.summary.PrintClosingLine(status);
    }
    return status;
}

}  // namespace updater
