// The rehearsals' judgement of the release an interrupted update left.
#include "support/whole_release.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checksum/checksum_file.h"
#include "updater/run/run_journal.h"
#include "updater/run_lock.h"
#include "vlib_proc.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr char kView[] = "/tmp/release-view";
constexpr char kBootPartition[] = "/dev/velaboot2";
constexpr char kFactoryPartition[] = "/dev/velaboot1";
// The boot files compared with each release's: both releases carry them. (The vendor data is left
// out: the update copies it as "vender" beside the old "vendor".)
const char *const kBootFiles[] = {"zImage", "rd.gz", "grub_cksum.vela", "checksum.vela"};
constexpr char kStagedBios[] = "bios.ROM";
// What an update places on the target volume, beside the checksum file.
const char *const kPayload[] = {
    "VelaUpgrade.tar",        "VelaUpgrade.tar.gz",           "VelaUpgradePackages",
    "VelaUpgradeIndexdb.txz", "VelaUpgradeVelahdpackImg.txz", "sas_fw_upgrade_tool"};
// What an update may install on the factory partition.
const char *const kFactoryFiles[] = {"GRUB_VER",
                                     "EFI/boot/VelaBootLoader.efi",
                                     "EFI/boot/checksum.vela",
                                     "startup.nsh",
                                     "FvUpdateSpi.efi",
                                     "checksum.vela"};
constexpr char kFactoryLoader[] = "EFI/boot/VelaBootLoader.efi";
// The directories where the updater writes files beside their names, by what holds them.
const char *const kBesideDirs[] = {"", "EFI/boot"};
constexpr char kBackupDir[] = "velab@ckup";

// Calls `body` with `device` mounted at the view directory (read-only unless the device is
// mounted writable elsewhere already); false when it cannot be mounted.
template <typename Body>
bool WithPartition(const char *device, Body body) {
    // Both partitions are mounted one after the other at this one directory, so a body must not
    // start another WithPartition while it runs.
    fs::create_directories(kView);
    const std::string mount = std::string("mount ") + device + " " + kView + " 2>/dev/null";
    // The read-only mount is tried first; `substr(6)` drops the leading "mount " so the options
    // come before the device. Only if that fails is the same command run without "-o ro".
    if (RunShell("mount -o ro " + mount.substr(6)) != 0 && RunShell(mount) != 0) {
        return false;
    }
    body(std::string(kView));
    // Unmounting after the body means the next call finds the view directory empty.
    UnmountAll(kView);
    return true;
}

// The files of `names` under `dir` that exist, with their contents.
FileSet ReadFiles(const std::string &dir, const std::vector<const char *> &names) {
    // Names missing under `dir` are left out rather than stored empty, so DescribeFiles can tell
    // an absent file from an empty one.
    FileSet files;
    for (const char *name : names) {
        const std::string path = dir + "/" + name;
        if (PathExists(path)) {
            files[name] = ReadFile(path);
        }
    }
    return files;
}

// "old", "new", or "mixed (new: zImage; old: rd.gz ...)" naming each file's state among `names`.
std::string DescribeFiles(const FileSet &now, const FileSet &oldFiles, const FileSet &newFiles,
                          const std::set<std::string> &names) {
    std::map<std::string, std::vector<std::string>> byState;
    for (const std::string &name : names) {
        const auto file = now.find(name);
        const auto oldFile = oldFiles.find(name);
        const auto newFile = newFiles.find(name);
        std::string state = "other";
        // A file missing now counts as "new" when the new release lacks it, else "old" when the
        // old one lacks it. For example, a file only the old release had, now gone, is "new".
        // Missing where both releases have it is "absent".
        if (file == now.end()) {
            state = newFile == newFiles.end()   ? "new"
                    : oldFile == oldFiles.end() ? "old"
                                                : "absent";
        } else if (newFile != newFiles.end() && file->second == newFile->second) {
            state = "new";
        } else if (oldFile != oldFiles.end() && file->second == oldFile->second) {
            state = "old";
        }
        // A file present now whose content matches neither release falls through as "other".
        byState[state].push_back(name);
    }
    // One state for every name gives its bare name, such as "old", which JudgeRelease compares
    // against.
    if (byState.size() == 1) {
        return byState.begin()->first;
    }
    std::string mixed = "mixed (";
    // The states are listed in a fixed order, so the same mixture always gives the same text.
    for (const char *state : {"new", "old", "other", "absent"}) {
        if (byState.count(state) == 0) {
            continue;
        }
        // Only the first state goes without a "; ". For example, zImage new and rd.gz old give
        // "mixed (new: zImage; old: rd.gz)".
        mixed += std::string(mixed.back() == '(' ? "" : "; ") + state + ":";
        for (const std::string &name : byState[state]) {
            mixed += " " + name;
        }
    }
    return mixed + ")";
}

// Whether `name` is a temporary name of the updater's: `prefix`, then anything, then ".XXXXXX" (six
// letters or digits).
bool TemporaryName(const std::string &name, const std::string &prefix) {
    constexpr size_t kSuffix = 6;
    // The name needs room for the prefix, a dot and six characters. For example, with prefix ".",
    // ".zImage.a1B2c3" has 14 characters, index 7 is '.', and the last six are alphanumeric, so it
    // matches.
    if (name.size() < prefix.size() + kSuffix + 1 || name.compare(0, prefix.size(), prefix) != 0 ||
        name[name.size() - kSuffix - 1] != '.') {
        return false;
    }
    for (size_t i = name.size() - kSuffix; i < name.size(); ++i) {
        // The cast keeps bytes above 127 from reaching isalnum as negative values.
        if (isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// The temporary files under `dir` (in `subdirs`) named with `prefix`, as "<what>:<path>".
void AddLeftovers(const std::string &what, const std::string &dir,
                  const std::vector<const char *> &subdirs, const std::string &prefix,
                  std::vector<std::string> *leftovers) {
    // An empty subdirectory name stands for `dir` itself. Paths found there are reported without a
    // subdirectory part.
    for (const std::string subdir : subdirs) {
        const std::string in = subdir.empty() ? dir : dir + "/" + subdir;
        std::error_code error;
        // With an error code, a missing directory such as an absent EFI/boot yields no entries
        // instead of throwing.
        for (const auto &entry : fs::directory_iterator(in, error)) {
            const std::string name = entry.path().filename().string();
            if (TemporaryName(name, prefix)) {
                leftovers->push_back(what + ":" + (subdir.empty() ? name : subdir + "/" + name));
            }
        }
    }
}

// The union of the three key sets, so a file held by any one state is judged.
std::set<std::string> Names(const FileSet &a, const FileSet &b, const FileSet &c) {
    std::set<std::string> names;
    for (const FileSet *files : {&a, &b, &c}) {
        for (const auto &entry : *files) {
            names.insert(entry.first);
        }
    }
    return names;
}

// The payload's part of the verdict: "old" (nothing placed), "new" (the new release's payload and
// checksum file, which verifies), or what it is.
std::string JudgePayload(const ApplianceState &now, const ApplianceState &newRelease) {
    FileSet payload = now.placed;
    // The checksum file alone does not count as placed payload, so a volume with only that file is
    // judged "old".
    payload.erase(updater::kVelaChecksumFileName);
    if (payload.empty()) {
        return "old";
    }
    // This comparison includes the checksum file's content, so "new" needs the new release's exact
    // line as well as the same payload sizes.
    if (now.placed == newRelease.placed) {
        return now.volumeVerify == 0 ? "new" : "placed, its line does not verify";
    }
    std::string text = "placed";
    for (const auto &entry : payload) {
        text += " " + entry.first;
    }
    const auto line = now.placed.find(updater::kVelaChecksumFileName);
    if (line == now.placed.end()) {
        return text + " without a checksum file";
    }
    return text + (now.volumeVerify == 0 ? " with a line of another archive"
                                         : " with a line that does not verify");
}

std::string JudgeBios(const ApplianceState &now, const ApplianceState &newRelease) {
    if (now.bios.empty()) {
        // "either" when neither now nor the new release has a staged image, since both releases
        // are then consistent with it.
        return newRelease.bios.empty() ? "either" : "old";
    }
    // Any image that differs from the new release's is "partial".
    return now.bios == newRelease.bios ? "new" : "partial";
}

}  // namespace

ApplianceState ReadAppliance(const std::string &volume) {
    ApplianceState state;
    const bool bootRead = WithPartition(kBootPartition, [&](const std::string &dir) {
        state.boot = ReadFiles(dir, {std::begin(kBootFiles), std::end(kBootFiles)});
        state.bootVerify = VELAChecksumFileVerify(dir.c_str());
        if (PathExists(dir + "/" + kStagedBios)) {
            state.bios = ReadFile(dir + "/" + kStagedBios);
        }
        AddLeftovers("boot", dir, {std::begin(kBesideDirs), std::end(kBesideDirs)}, ".",
                     &state.leftovers);
    });
    if (!bootRead) {
        // A placeholder name that neither release holds is judged "other", so the boot files can
        // never come out whole.
        state.boot["(the boot partition)"] = "cannot be mounted";
    }
    // If this mount fails, `factory` stays empty, which JudgeRelease reads as untouched.
    WithPartition(kFactoryPartition, [&](const std::string &dir) {
        state.factory = ReadFiles(dir, {std::begin(kFactoryFiles), std::end(kFactoryFiles)});
        const std::string efi = dir + "/EFI/boot";
        // The EFI directory is verified only when its checksum file exists; otherwise
        // factoryVerify keeps -1.
        if (PathExists(efi + "/" + updater::kVelaChecksumFileName)) {
            state.factoryVerify = VELAChecksumFileVerify(efi.c_str());
        }
        // Prefix "." matches the hidden temporaries written beside names on the partition's root
        // and in EFI/boot.
        AddLeftovers("factory", dir, {std::begin(kBesideDirs), std::end(kBesideDirs)}, ".",
                     &state.leftovers);
    });
    // Journal temporaries start with "journal" and sit directly in the journal directory.
    AddLeftovers("journal", kJournalDir, {""}, "journal", &state.leftovers);
    state.backup = PathExists(volume + "/" + kBackupDir);
    for (const char *name : kPayload) {
        const std::string path = volume + "/" + name;
        std::error_code error;
        // symlink_status counts a dangling link as present. Anything that is not a regular file is
        // recorded as "a directory".
        if (fs::exists(fs::symlink_status(path, error))) {
            state.placed[name] = fs::is_regular_file(path, error)
                                     ? std::to_string(fs::file_size(path, error)) + " bytes"
                                     : "a directory";
        }
    }
    // The checksum file is stored by content, and the volume is verified only when the file
    // exists; otherwise volumeVerify keeps -1.
    const std::string lines = volume + "/" + updater::kVelaChecksumFileName;
    if (PathExists(lines)) {
        state.placed[updater::kVelaChecksumFileName] = ReadFile(lines);
        state.volumeVerify = VELAChecksumFileVerify(volume.c_str());
    }
    return state;
}

ReleaseVerdict JudgeRelease(const ApplianceState &now, const ApplianceState &oldRelease,
                            const ApplianceState &newRelease) {
    ReleaseVerdict verdict;
    const std::string boot = DescribeFiles(now.boot, oldRelease.boot, newRelease.boot,
                                           Names(now.boot, oldRelease.boot, newRelease.boot));
    const bool bootVerifies = now.bootVerify == 0;
    const std::string bios = JudgeBios(now, newRelease);
    const std::string payload = JudgePayload(now, newRelease);
    // Old allows the BIOS state "old" or "either", that is, no image staged now.
    if (boot == "old" && bootVerifies && bios != "new" && bios != "partial" && payload == "old") {
        verdict.release = "old";
    } else if (boot == "new" && bootVerifies && (bios == "new" || bios == "either") &&
               payload == "new") {
        verdict.release = "new";
    }
    if (!verdict.release.empty()) {
        verdict.text = verdict.release;
    } else {
        // For example, "boot mixed (new: zImage; old: rd.gz) (does not verify), BIOS partial,
        // payload placed VelaUpgrade.tar without a checksum file".
        verdict.text = "boot " + boot + (bootVerifies ? "" : " (does not verify)");
        if (bios != "either") {
            verdict.text += ", BIOS " + bios;
        }
        verdict.text += ", payload " + payload;
    }

    // The factory partition is not rolled back: untouched, or the update's files that verify.
    verdict.factoryWhole = true;
    // Any file now on the factory partition that the new release lacks or holds differently ends
    // the judgement early. factoryVerifies then keeps false.
    for (const auto &[name, content] : now.factory) {
        const auto expected = newRelease.factory.find(name);
        if (expected == newRelease.factory.end() || expected->second != content) {
            verdict.factoryWhole = false;
            verdict.factory = name + " is not the update's";
            return verdict;
        }
    }
    // Only an installed loader needs its directory to verify. This holds even when some of the
    // update's other factory files are present.
    verdict.factoryVerifies = now.factory.count(kFactoryLoader) == 0 || now.factoryVerify == 0;
    verdict.factory = now.factory.empty()                 ? "untouched"
                      : now.factory == newRelease.factory ? "new"
                                                          : "part of the update's";
    if (!verdict.factoryVerifies) {
        verdict.factory += ", the EFI loader without its line";
    }
    return verdict;
}

bool RunLockFree() {
    // O_NOFOLLOW refuses a symlink at the lock's name. A lock file that cannot be opened, or does
    // not exist, counts as free.
    const int fd = open(updater::kRunLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    // A non-blocking exclusive lock succeeds only when no other open file description holds one.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the descriptor releases the lock just taken, so the check leaves the lock free.
    close(fd);
    return free;
}

std::string UnfinishedJournal() {
    updater::JournalRecord record;
    std::string problem;
    switch (updater::ReadJournal(&record, &problem)) {
        case updater::JournalState::kNone:
            return "";
        case updater::JournalState::kOpen:
            return std::string("phase=") + updater::JournalPhaseName(record.phase);
        case updater::JournalState::kDamaged:
            // A damaged journal falls out of the switch to report the problem ReadJournal gave.
            break;
    }
    return "damaged: " + problem;
}

}  // namespace testing_support
