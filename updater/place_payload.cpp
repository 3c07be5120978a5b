// PlacePayload and RemovePlacedPayload: the new root archive decompressed or moved onto the target
// volume with its checksum line, the extras moved beside it; and all of it removed again, with
// what an earlier update had placed there (kept aside meanwhile) put back. The
// archive and the extras are taken only as regular files of the update directory ("packages" as a
// directory; a link inside it as what it leads to), and the archive is decompressed from the
// descriptor that was checked to be that file. The decompression child is always waited for (or
// killed with its helpers) before returning, and ends with its helpers, removing the partial
// archive, when the updater is ended meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "updater/checksum/checksum_file.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/payload_names.h"
#include "updater/common/stop_request.h"
#include "updater/common/update_file.h"
#include "updater/payload.h"
#include "updater/run/run.h"
#include "updater/status/status_report.h"
#include "vlib_error.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater";

constexpr int kPollPeriodMs = 1000;
constexpr double kDecompressionWeight = 0.7;

std::string OnTarget(const updater::Run &run, const char *name) {
    return std::string(run.settings.szTargetVolume) + "/" + name;
}

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// "/bin/mv -f <from> <to>" through the shell, both paths quoted.
bool ShellMove(const std::string &from, const std::string &to, std::string *command) {
    *command = std::string(vela::program::kMv) + " -f " + vela::ShellQuote(from) + " " +
               vela::ShellQuote(to);
    return UPDTExecute(command->c_str()) >= 0;
}

bool ShouldDecompress(const updater::Run &run) {
    if (run.settings.forceDecompress != 0) {
        return true;
    }
    unsigned long long freeKib = 0;
    unsigned long long requiredKib = 0;
    if (!updater::DecompressionRoom(run.patch, run.settings.szTargetVolume, &freeKib,
                                    &requiredKib)) {
        return false;
    }
    if (freeKib >= requiredKib) {
        return true;
    }
    VLOG(LOG_ERR, "Require %llu KB > free space %llu KB", requiredKib, freeKib);
    return false;
}

// Whether the move left at `placed` the file examined as `archive`: a regular file, the same one
// where the move stayed on its file system (a move to another one copies whatever it found).
bool PlacedIsExamined(const updater::UpdateEntry &archive, const std::string &placed) {
    struct stat moved {};
    if (lstat(placed.c_str(), &moved) != 0 || !S_ISREG(moved.st_mode)) {
        return false;
    }
    return moved.st_dev != archive.info.st_dev || moved.st_ino == archive.info.st_ino;
}

// Moves the archive examined in the update directory (where a link inside it leads, for a link)
// onto the target volume.
bool MoveArchive(const updater::Run &run, const updater::UpdateEntry &archive,
                 std::string *placed) {
    VLOG(LOG_ERR, "Move hda1.tgz to %s", updater::kMovedArchive);
    std::string command;
    if (!ShellMove(archive.path, OnTarget(run, updater::kMovedArchive), &command)) {
        VLOG(LOG_ERR, "UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    if (!PlacedIsExamined(archive, OnTarget(run, updater::kMovedArchive))) {
        VLOG(LOG_ERR, "%s is not the %s examined in the update directory",
             OnTarget(run, updater::kMovedArchive).c_str(), updater::kRootArchive);
        return false;
    }
    *placed = OnTarget(run, updater::kMovedArchive);
    return true;
}

// The decompression child, leader of a process group of its own so that the shell and xz it starts
// can be stopped with it. Owned until reaped: given up on, it is killed with its group. Should the
// updater end first, the child ends its group itself (EndWithTheUpdater).
class DecompressionChild {
  public:
    explicit DecompressionChild(pid_t pid)
        : child_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~DecompressionChild() { Stop(); }
    DecompressionChild(const DecompressionChild &) = delete;
    DecompressionChild &operator=(const DecompressionChild &) = delete;

    // 1 when the child has ended (its wait status in *status), 0 while it runs, -1 when it cannot
    // be waited for.
    int Poll(int *status) {
        const pid_t pid = child_.get();
        const pid_t ended = waitpid(pid, status, WNOHANG);
        if (ended == pid) {
            static_cast<void>(child_.release());
            return 1;
        }
        if (ended == 0 || errno == EINTR) {
            return 0;
        }
        return -1;
    }

    // Waits up to one period for the child to end; returns as soon as it has.
    void WaitPeriod() {
        if (!pidfd_) {
            poll(nullptr, 0, kPollPeriodMs);
            return;
        }
        struct pollfd ready = {pidfd_.get(), POLLIN, 0};
        poll(&ready, 1, kPollPeriodMs);
    }

    // Kills the child's group, then the child itself is killed and reaped by its owner; nothing
    // when it has been reaped already.
    void Stop() {
        if (child_) {
            kill(-child_.get(), SIGKILL);
            child_.reset();
        }
    }

    // Stops what a child that ended by a signal left running; its group cannot have been reused
    // while any of its members lives.
    void StopLeftovers(pid_t group) { kill(-group, SIGKILL); }

  private:
    vela::UniqueChild child_;
    vela::UniqueFd pidfd_;
};

void ReportDecompression(const std::string &destination, int64_t expectedKib) {
    struct stat placed {};
    int64_t bytes = 0;
    if (stat(destination.c_str(), &placed) == 0) {
        bytes = placed.st_size;
    } else if (errno != ENOENT) {
        VLOG(LOG_ERR, "failed to stat %s, err=%m", destination.c_str());
    }
    WriteUpdateProgress(updater::kStagePostUpdate,
                        updater::DecompressionProgress(bytes, expectedKib));
}

// The signal the decompression child gets when the updater has ended; the partial archive it then
// removes, and its own process id, which names its group.
constexpr int kUpdaterEndedSignal = SIGTERM;
// Globals because the child's signal handler (EndDecompressionGroup) must reach them.
const char *gPartialArchive = nullptr;
pid_t gDecompressionGroup = 0;  // a global for the same handler

// In the decompression child, on kUpdaterEndedSignal: the partial archive is removed, as after any
// failed placement, and the child ends with every program of its group (never any other group:
// when it leads none, the kill finds nothing). Async-signal-safe.
void EndDecompressionGroup(int) {
    unlink(gPartialArchive);
    kill(-gDecompressionGroup, SIGKILL);
    _exit(1);
}

// In the decompression child: whatever ends the updater (a signal it does not catch, SIGKILL
// included) ends the decompression too and leaves no partial archive at `destination`.
void EndWithTheUpdater(pid_t updater, const std::string &destination) {
    gPartialArchive = destination.c_str();
    gDecompressionGroup = getpid();
    struct sigaction end {};
    end.sa_handler = EndDecompressionGroup;
    sigemptyset(&end.sa_mask);
    sigaction(kUpdaterEndedSignal, &end, nullptr);
    prctl(PR_SET_PDEATHSIG, kUpdaterEndedSignal);
    // The updater may have ended before the request was made.
    if (getppid() != updater) {
        EndDecompressionGroup(kUpdaterEndedSignal);
    }
}

// In the decompression child: xz reads the archive from `source`, the descriptor checked to be
// the regular file of the update directory, as its standard input.
[[noreturn]] void RunDecompression(int source, const std::string &destination, pid_t updater) {
    setpgid(0, 0);
    EndWithTheUpdater(updater, destination);
    if (dup2(source, STDIN_FILENO) < 0) {
        VLOG(LOG_ERR, "cannot give %s to the decompression [%m]", updater::kRootArchive);
        _exit(1);
    }
    const std::string command = std::string(vela::program::kXz) + " " +
                                updater::DecompressionOptions() + " > " +
                                vela::ShellQuote(destination);
    if (UPDTExecute(command.c_str()) < 0) {
        VLOG(LOG_ERR, "UPDTExecute(%s) fail.", command.c_str());
        _exit(1);
    }
    _exit(0);
}

bool DecompressArchive(const updater::Run &run, std::string *placed) {
    VLOG(LOG_ERR, "Decompress hda1.tgz to VelaUpgrade.tar");
    const updater::UpdateFile archive =
        updater::OpenUpdateFile(run.updateDir, updater::kRootArchive);
    if (!archive) {
        if (archive.entry.kind == updater::EntryKind::kRegular) {
            VLOG(LOG_ERR, "cannot open %s [%m]", archive.entry.path.c_str());
        } else {
            VLOG(LOG_ERR, "%s", updater::DescribeRefusal(archive.entry).c_str());
        }
        return false;
    }
    const std::string &source = archive.entry.path;
    const std::string destination = OnTarget(run, updater::kPlacedArchive);
    const int64_t expectedKib = run.patch.extractSize;
    const pid_t self = getpid();
    const pid_t pid = VLIBCProcForkCloseIo();
    if (pid < 0) {
        VLIBCErrSet(VLIB_ERR_FORK, kUnit, __LINE__);
        VLOG_ERRWORD(LOG_ERR, "VLIBCProcFork fail");
        return false;
    }
    if (pid == 0) {
        RunDecompression(archive.fd.get(), destination, self);
    }
    setpgid(pid,
            pid);  // also here, so the group exists whichever of the two runs first
    DecompressionChild child(pid);
    int status = 0;
    int state = 0;
    while ((state = child.Poll(&status)) == 0 && !updater::StopRequested()) {
        ReportDecompression(destination, expectedKib);
        child.WaitPeriod();
    }
    if (state == 0) {
        VLOG(LOG_ERR, "decompression of %s stopped: the update was asked to stop", source.c_str());
        child.Stop();
    } else if (state < 0) {
        VLOG(LOG_ERR, "failed to wait for the decompression of %s [%m]", source.c_str());
        child.Stop();
    } else if (WIFSIGNALED(status)) {
        VLOG(LOG_ERR, "decompression of %s ended by signal %d", source.c_str(), WTERMSIG(status));
        child.StopLeftovers(pid);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        *placed = destination;
        return true;
    }
    unlink(destination.c_str());
    return false;
}

// The message of the step at which writing the checksum line failed.
void LogChecksumFailure(const updater::ChecksumLineResult &result, const std::string &placed) {
    using updater::ChecksumLineFailure;
    switch (result.failure) {
        case ChecksumLineFailure::kNameCopy:
            VLOG(LOG_ERR, "Failed to strdup [%m]");
            break;
        case ChecksumLineFailure::kChdir:
            VLOG(LOG_ERR, "Failed to chdir [%m]");
            break;
        case ChecksumLineFailure::kNotRegular:
            VLOG(LOG_ERR, "%s not exists!", placed.c_str());
            break;
        case ChecksumLineFailure::kCksumPopen:
            VLOG(LOG_ERR, "cksum popen failed!");
            break;
        case ChecksumLineFailure::kFingerprint:
            VLOG(LOG_ERR, "Failed to calculate checksum of %s", placed.c_str());
            break;
        case ChecksumLineFailure::kOpen:
            VLOG(LOG_ERR, "Failed to open file %s/%s", placed.substr(0, placed.rfind('/')).c_str(),
                 updater::kVelaChecksumFileName);
            break;
        case ChecksumLineFailure::kWrite:
            VLOG(LOG_ERR, "writing unequal bytes to file");
            break;
        case ChecksumLineFailure::kNone:
            break;
    }
}

// The placed archive's line in "checksum.vela" of its directory; false when the line is not
// there in full (the next boot checks the archive against it).
bool WriteArchiveChecksum(const updater::Run &run, const std::string &placed) {
    const updater::ChecksumLineResult result = updater::WriteChecksumLine(placed);
    if (result.failure != updater::ChecksumLineFailure::kNone) {
        LogChecksumFailure(result, placed);
        VLOG(LOG_ERR, "Failed to write checksum of %s under %s", placed.c_str(),
             run.settings.szTargetVolume);
        return false;
    }
    VLOG(LOG_ERR, "checksum of %s is written", placed.c_str());
    return true;
}

// The placed archive, its checksum line and their names on the target volume, on stable storage.
bool SyncPlacedArchive(const updater::Run &run, const std::string &placed) {
    for (const std::string &file : {placed, OnTarget(run, updater::kVelaChecksumFileName)}) {
        if (vela::kv::SyncFile(file) != 0) {
            VLOG(LOG_ERR, "fail to sync %s [%m]", file.c_str());
            return false;
        }
    }
    if (vela::kv::SyncDirectory(run.settings.szTargetVolume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", run.settings.szTargetVolume);
        return false;
    }
    return true;
}

// `name` as it stands in the update directory.
updater::UpdateEntry InUpdate(const updater::Run &run, const char *name) {
    return updater::ExamineUpdateEntry(run.updateDir, name);
}

// The root archive, placed only as a regular file of the update directory, with its line, both
// synced; `placed` names it (empty when the update carries no archive).
bool PlaceArchive(const updater::Run &run, std::string *placed) {
    const updater::UpdateEntry archive = InUpdate(run, updater::kRootArchive);
    if (archive.kind == updater::EntryKind::kMissing) {
        return true;
    }
    if (archive.kind != updater::EntryKind::kRegular) {
        VLOG(LOG_ERR, "%s", updater::DescribeRefusal(archive).c_str());
        return false;
    }
    const bool ok =
        ShouldDecompress(run) ? DecompressArchive(run, placed) : MoveArchive(run, archive, placed);
    return ok && WriteArchiveChecksum(run, *placed) && SyncPlacedArchive(run, *placed);
}

// Where the extras come from and go to.
struct ExtrasMove {
    std::string updateDir;
    std::string volume;

    std::string OnVolume(const char *name) const { return volume + "/" + name; }
    updater::UpdateEntry InUpdate(const char *name) const {
        return updater::ExamineUpdateEntry(updateDir, name);
    }
};

// The target volume synced once an extra is moved onto it: from another file system "mv" copies
// it and removes the source, and the copy must not wait for the last extra (a power cut meanwhile
// would leave it nowhere). A failure is only logged.
void SyncMoved(const std::string &volume) {
    if (vela::kv::SyncDirectory(volume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", volume.c_str());
    }
}

// An extra of the update directory, moved only as a regular file of it (a directory, with
// `directory`); a link inside the directory is moved as what it leads to. Anything else at the
// name stays where it is, logged.
void MoveExtra(const ExtrasMove &move, const char *name, const char *placedName,
               bool directory = false) {
    const updater::UpdateEntry extra = move.InUpdate(name);
    if (extra.kind == updater::EntryKind::kMissing) {
        return;
    }
    std::string command;
    if (extra.kind != (directory ? updater::EntryKind::kDirectory : updater::EntryKind::kRegular)) {
        VLOG(LOG_ERR, "%s", updater::DescribeRefusal(extra, directory).c_str());
    } else if (ShellMove(extra.path, move.OnVolume(placedName), &command)) {
        SyncMoved(move.volume);
        return;
    }
    VLOG(LOG_ERR, "mv %s to %s/%s fail.", name, move.volume.c_str(), placedName);
}

void RemoveTree(const std::string &path) {
    if (VLIBCProcExeclClean(vela::program::kRm, "-rf", path.c_str()) != 0) {
        VLOG(LOG_ERR, "remove %s fail [%m]", path.c_str());
    }
}

// The SAS firmware tool, when the update carries it executable, as a regular file of the update
// directory; it replaces the volume's.
void MoveSasTool(const ExtrasMove &move) {
    if (access((move.updateDir + "/" + updater::kSasTool).c_str(), X_OK) != 0) {
        return;
    }
    const updater::UpdateEntry tool = move.InUpdate(updater::kSasTool);
    if (tool.kind != updater::EntryKind::kRegular) {
        VLOG(LOG_ERR, "%s", updater::DescribeRefusal(tool).c_str());
        return;
    }
    if (Exists(move.OnVolume(updater::kSasTool))) {
        RemoveTree(move.OnVolume(updater::kSasTool));
    }
    std::string command;
    if (!ShellMove(tool.path, move.OnVolume(updater::kSasTool), &command)) {
        VLOG(LOG_ERR, "%s fail.", command.c_str());
        return;
    }
    SyncMoved(move.volume);
}

bool Stands(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// `placed` on the volume back at `home` in the update directory `updateDir`, through `returning`
// beside it when the two are on different file systems. False (logged) when it is not back.
bool ReturnOne(const std::string &placed, const std::string &home, const std::string &returning,
               const std::string &updateDir) {
    if (rename(placed.c_str(), home.c_str()) != 0) {
        if (errno != EXDEV) {
            VLOG(LOG_ERR, "cannot move %s back to %s [%m]", placed.c_str(), home.c_str());
            return false;
        }
        const int copied =
            VLIBCProcExeclClean(vela::program::kCp, "-a", placed.c_str(), returning.c_str());
        vela::UniqueFd dir(open(updateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (copied != 0 || !dir || syncfs(dir.get()) != 0 ||
            rename(returning.c_str(), home.c_str()) != 0) {
            VLOG(LOG_ERR, "cannot copy %s back to %s [%d, %m]", placed.c_str(), home.c_str(),
                 copied);
            RemoveTree(returning);
            return false;
        }
    }
    if (vela::kv::SyncDirectory(updateDir) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", updateDir.c_str());
        return false;
    }
    VLOG(LOG_ERR, "moved %s back to %s", placed.c_str(), home.c_str());
    return true;
}

void RemoveFile(const std::string &path) {
    if (Exists(path) && unlink(path.c_str()) != 0) {
        VLOG(LOG_ERR, "unlink %s fail [%m]", path.c_str());
    }
}

// The placed names that may be directories (removed as trees).
bool IsPlacedDirectory(std::string_view name) {
    return name == updater::kPlacedPackages || name == updater::kSasTool;
}

// The number of entries in `dir` besides "." and ".."; -1 when it cannot be read.
long EntriesIn(const std::string &dir) {
    vela::UniqueDir stream(opendir(dir.c_str()));
    if (!stream) {
        return -1;
    }
    long entries = 0;
    while (const struct dirent *entry = readdir(stream.get())) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            ++entries;
        }
    }
    return entries;
}

// A copy of the regular file `from` at `to`: written beside it, synced, renamed into place, with
// the original's owner and mode. False (errno kept) when it is not.
bool CopySynced(const std::string &from, const std::string &to) {
    vela::UniqueFd source(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!source || fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    vela::kv::Replacement copy;
    if (copy.Begin(to, 0600) != 0) {
        return false;
    }
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(source.get(), buffer, sizeof(buffer))) > 0) {
        if (fwrite(buffer, 1, static_cast<size_t>(n), copy.stream()) != static_cast<size_t>(n)) {
            return false;
        }
    }
    copy.SetOwnerAndMode(st.st_uid, st.st_gid, st.st_mode);
    return n == 0 && copy.Commit() == 0;
}

}  // namespace

namespace updater {

bool DecompressionRoom(const PatchVersionInfo &patch, const char *volumePath,
                       unsigned long long *freeKib, unsigned long long *requiredKib) {
    const int64_t sum = patch.extractSize + patch.packageExtractSize + patch.indexdbExtractSize +
                        patch.velahdpackImgExtractSize;
    if (sum < 1) {
        VLOG(LOG_ERR, "Bad parameters %lld", static_cast<long long>(sum));
        return false;
    }
    struct statfs volume {};
    if (statfs(volumePath, &volume) != 0) {
        VLOG(LOG_ERR, "Failed to statfs %s [%m]", volumePath);
        return false;
    }
    *freeKib = (static_cast<unsigned long long>(volume.f_bsize) * volume.f_bavail) >> 10;
    *requiredKib = static_cast<unsigned long long>(sum) + kPlacementHeadRoomKib;
    return true;
}

int DecompressionProgress(int64_t placedBytes, int64_t expectedKib) {
    if (expectedKib <= 0) {
        return 0;
    }
    const int64_t percent = ((placedBytes / 1024) * 100) / expectedKib;
    return static_cast<int>(static_cast<int32_t>(percent) * kDecompressionWeight);
}

}  // namespace updater

int PlacePayload(updater::Run &run) {
    std::string placed;
    if (updater::PlaceRootArchive(run, &placed) != 0) {
        return -1;
    }
    updater::MoveExtras(run);
    return 0;
}

void RemovePlacedPayload(updater::Run &run) {
    const updater::RunJournal &journal = run.journal;
    // Before its placement began the run placed nothing: what stands there is an earlier update's.
    if (journal.open() && journal.record().phase < updater::JournalPhase::kPayload) {
        return;
    }
    const std::string kept = journal.open() ? journal.record().keptPayload : "";
    if (journal.open() && !journal.record().payloadSources.empty()) {
        updater::ReturnMovedPayload(run.settings.szTargetVolume, run.updateDir,
                                    journal.record().payloadSources);
    }
    updater::RemovePlacedPayloadFrom(run.settings.szTargetVolume, kept);
}

namespace updater {

int PlaceRootArchive(const Run &run, std::string *placed) {
    placed->clear();
    if (!PlaceArchive(run, placed)) {
        return -1;
    }
    WriteUpdateProgress(kStagePostUpdate, kProgressArchivePlaced);
    return 0;
}

void MoveExtras(const Run &run) {
    MoveExtrasBetween(run.updateDir, run.settings.szTargetVolume);
}

void MoveExtrasBetween(const std::string &updateDir, const std::string &volume) {
    const ExtrasMove move{updateDir, volume};
    MoveExtra(move, kPackagesDir, kPlacedPackages, true);
    MoveExtra(move, kIndexdbFile, kPlacedIndexdb);
    MoveExtra(move, kHdpackImageFile, kPlacedHdpackImage);
    MoveSasTool(move);
    if (vela::kv::SyncDirectory(volume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", volume.c_str());
    }
}

std::string PayloadSources(const Run &run) {
    std::string names;
    for (const auto &movable : updater::kPayloadMoves) {
        if (Stands(run.InUpdateDir(movable.source))) {
            names.append(names.empty() ? "" : " ").append(movable.source);
        }
    }
    return names;
}

std::string ReturnMovedPayload(const std::string &volume, const std::string &updateDir,
                               const std::string &sources) {
    std::string returned;
    struct stat dir {};
    if (lstat(updateDir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        VLOG(LOG_ERR, "%s is not a directory: nothing moved from it goes back there from %s",
             updateDir.c_str(), volume.c_str());
        return returned;
    }
    for (const auto &movable : updater::kPayloadMoves) {
        const std::string home = updateDir + "/" + movable.source;
        const std::string returning = updateDir + "/." + movable.source + ".returning";
        if (Stands(returning)) {
            RemoveTree(returning);  // a copy cut short
        }
        const std::string placed = volume + "/" + movable.placed;
        if (updater::AmongNames(sources, movable.source) && !Stands(home) && Stands(placed) &&
            ReturnOne(placed, home, returning, updateDir)) {
            returned.append(returned.empty() ? "" : " ").append(movable.source);
        }
    }
    return returned;
}

bool RemovePlacedPayloadFrom(const std::string &volume, const std::string &kept) {
    const std::string keptDir = KeptPayloadDir(volume);
    // A name of the earlier update's payload that is not in the kept directory still holds (or
    // holds again) what that update placed.
    const auto earlierUpdates = [&](const char *name) {
        return updater::AmongNames(kept, name) && !Stands(keptDir + "/" + name);
    };
    for (const char *name : updater::kPlacedNames) {
        const std::string path = volume + "/" + name;
        if (earlierUpdates(name) || !Stands(path)) {
            continue;
        }
        if (IsPlacedDirectory(name)) {
            RemoveTree(path);
        } else {
            RemoveFile(path);
        }
    }
    bool gone = true;
    for (const char *archive : {kPlacedArchive, kMovedArchive}) {
        if (Stands(volume + "/" + archive) && !earlierUpdates(archive)) {
            gone = false;
        }
    }
    if (vela::kv::SyncDirectory(volume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", volume.c_str());
        return false;
    }
    return ReturnKeptPayload(volume, kept) && gone;
}

void ReturnUnreplacedPayload(const std::string &volume, const std::string &kept,
                             bool placedArchive) {
    const std::string keptDir = KeptPayloadDir(volume);
    std::string returned;
    for (const char *name : updater::kPlacedNames) {
        const bool archive =
            name == std::string_view(kPlacedArchive) || name == std::string_view(kMovedArchive);
        const std::string from = keptDir + "/" + name;
        const std::string to = volume + "/" + name;
        if ((archive && placedArchive) || !updater::AmongNames(kept, name) || !Stands(from) ||
            Stands(to)) {
            continue;
        }
        if (rename(from.c_str(), to.c_str()) != 0) {
            VLOG(LOG_ERR, "cannot put %s back to %s [%m]", from.c_str(), to.c_str());
            continue;
        }
        returned.append(returned.empty() ? "" : " ").append(name);
    }
    if (returned.empty()) {
        return;
    }
    if (vela::kv::SyncDirectory(volume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", volume.c_str());
    }
    VLOG(LOG_ERR, "put %s, which the update did not replace, back on %s", returned.c_str(),
         volume.c_str());
}

bool PlacedPayloadPutBack(const std::string &volume, const std::string &kept) {
    const std::string keptDir = KeptPayloadDir(volume);
    for (const char *name : updater::kPlacedNames) {
        if (updater::AmongNames(kept, name) && Stands(keptDir + "/" + name)) {
            return false;
        }
    }
    if (updater::AmongNames(kept, kVelaChecksumFileName) &&
        Stands(keptDir + "/" + kVelaChecksumFileName)) {
        return false;
    }
    for (const char *archive : {kPlacedArchive, kMovedArchive}) {
        if (!updater::AmongNames(kept, archive) && Stands(volume + "/" + archive)) {
            return false;
        }
    }
    return true;
}

std::string KeptPayloadDir(const std::string &volume) {
    return volume + "/" + kBootBackupDirName + "/" + kKeptPayloadDirName;
}

std::string PlacedPayloadNames(const std::string &volume) {
    std::string names;
    for (const char *name : updater::kPlacedNames) {
        if (Stands(volume + "/" + name)) {
            names.append(names.empty() ? "" : " ").append(name);
        }
    }
    if (!names.empty() && Stands(volume + "/" + kVelaChecksumFileName)) {
        names.append(" ").append(kVelaChecksumFileName);
    }
    return names;
}

bool PrepareKeptPayloadDir(const std::string &volume) {
    const std::string backup = volume + "/" + kBootBackupDirName;
    const std::string keptDir = KeptPayloadDir(volume);
    if (Stands(keptDir)) {
        RemoveTree(keptDir);
    }
    for (const std::string &dir : {backup, keptDir}) {
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            VLOG(LOG_ERR, "fail to create %s [%m]", dir.c_str());
            return false;
        }
    }
    struct stat st {};
    if (lstat(keptDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || EntriesIn(keptDir) != 0 ||
        vela::kv::SyncDirectory(backup) != 0) {
        VLOG(LOG_ERR, "%s cannot be made an empty directory [%m]", keptDir.c_str());
        return false;
    }
    return true;
}

bool KeepPlacedPayload(const std::string &volume, const std::string &names) {
    const std::string keptDir = KeptPayloadDir(volume);
    for (size_t at = 0; at < names.size();) {
        const size_t end = std::min(names.find(' ', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        const std::string from = volume + "/" + name;
        const std::string to = keptDir + "/" + name;
        const bool kept = name == kVelaChecksumFileName ? CopySynced(from, to)
                                                        : rename(from.c_str(), to.c_str()) == 0;
        if (!kept) {
            VLOG(LOG_ERR, "cannot keep %s aside in %s [%m]", from.c_str(), keptDir.c_str());
            return false;
        }
    }
    if (vela::kv::SyncDirectory(keptDir) != 0 || vela::kv::SyncDirectory(volume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", keptDir.c_str());
        return false;
    }
    VLOG(LOG_ERR, "kept %s of the update awaiting its boot aside in %s", names.c_str(),
         keptDir.c_str());
    return true;
}

bool ReturnKeptPayload(const std::string &volume, const std::string &names) {
    const std::string keptDir = KeptPayloadDir(volume);
    std::string returned;
    bool allBack = true;
    for (size_t at = 0; at < names.size();) {
        const size_t end = std::min(names.find(' ', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        const std::string from = keptDir + "/" + name;
        if (!Stands(from)) {
            continue;
        }
        const std::string to = volume + "/" + name;
        if (rename(from.c_str(), to.c_str()) != 0) {
            VLOG(LOG_ERR, "cannot put %s back to %s [%m]", from.c_str(), to.c_str());
            allBack = false;
            continue;
        }
        returned.append(returned.empty() ? "" : " ").append(name);
    }
    if (!returned.empty() && vela::kv::SyncDirectory(volume) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", volume.c_str());
        return false;
    }
    if (!returned.empty()) {
        VLOG(LOG_ERR, "put %s of the update awaiting its boot back on %s", returned.c_str(),
             volume.c_str());
    }
    return allBack;
}

}  // namespace updater
