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
#include "updater/boot/boot_checksum.h"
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

// Calls `body` with `device` mounted at the view directory (read-only unless the device is
// mounted writable elsewhere already); false when it cannot be mounted.
template <typename Body>
bool WithPartition(const char *device, Body body) {
    fs::create_directories(kView);
    const std::string mount = std::string("mount ") + device + " " + kView + " 2>/dev/null";
    if (RunShell("mount -o ro " + mount.substr(6)) != 0 && RunShell(mount) != 0) {
        return false;
    }
    body(std::string(kView));
    UnmountAll(kView);
    return true;
}

// The files of `names` under `dir` that exist, with their contents.
FileSet ReadFiles(const std::string &dir, const std::vector<const char *> &names) {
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
        if (file == now.end()) {
            state = newFile == newFiles.end()   ? "new"
                    : oldFile == oldFiles.end() ? "old"
                                                : "absent";
        } else if (newFile != newFiles.end() && file->second == newFile->second) {
            state = "new";
        } else if (oldFile != oldFiles.end() && file->second == oldFile->second) {
            state = "old";
        }
        byState[state].push_back(name);
    }
    if (byState.size() == 1) {
        return byState.begin()->first;
    }
    std::string mixed = "mixed (";
    for (const char *state : {"new", "old", "other", "absent"}) {
        if (byState.count(state) == 0) {
            continue;
        }
        mixed += std::string(mixed.back() == '(' ? "" : "; ") + state + ":";
        for (const std::string &name : byState[state]) {
            mixed += " " + name;
        }
    }
    return mixed + ")";
}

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
    payload.erase(kVelaChecksumFileName);
    if (payload.empty()) {
        return "old";
    }
    if (now.placed == newRelease.placed) {
        return now.volumeVerify == 0 ? "new" : "placed, its line does not verify";
    }
    std::string text = "placed";
    for (const auto &entry : payload) {
        text += " " + entry.first;
    }
    const auto line = now.placed.find(kVelaChecksumFileName);
    if (line == now.placed.end()) {
        return text + " without a checksum file";
    }
    return text + (now.volumeVerify == 0 ? " with a line of another archive"
                                         : " with a line that does not verify");
}

std::string JudgeBios(const ApplianceState &now, const ApplianceState &newRelease) {
    if (now.bios.empty()) {
        return newRelease.bios.empty() ? "either" : "old";
    }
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
    });
    if (!bootRead) {
        state.boot["(the boot partition)"] = "cannot be mounted";
    }
    WithPartition(kFactoryPartition, [&](const std::string &dir) {
        state.factory = ReadFiles(dir, {std::begin(kFactoryFiles), std::end(kFactoryFiles)});
        const std::string efi = dir + "/EFI/boot";
        if (PathExists(efi + "/" + kVelaChecksumFileName)) {
            state.factoryVerify = VELAChecksumFileVerify(efi.c_str());
        }
    });
    for (const char *name : kPayload) {
        const std::string path = volume + "/" + name;
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error))) {
            state.placed[name] = fs::is_regular_file(path, error)
                                     ? std::to_string(fs::file_size(path, error)) + " bytes"
                                     : "a directory";
        }
    }
    const std::string lines = volume + "/" + kVelaChecksumFileName;
    if (PathExists(lines)) {
        state.placed[kVelaChecksumFileName] = ReadFile(lines);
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
    if (boot == "old" && bootVerifies && bios != "new" && bios != "partial" && payload == "old") {
        verdict.release = "old";
    } else if (boot == "new" && bootVerifies && (bios == "new" || bios == "either") &&
               payload == "new") {
        verdict.release = "new";
    }
    if (!verdict.release.empty()) {
        verdict.text = verdict.release;
    } else {
        verdict.text = "boot " + boot + (bootVerifies ? "" : " (does not verify)");
        if (bios != "either") {
            verdict.text += ", BIOS " + bios;
        }
        verdict.text += ", payload " + payload;
    }

    // The factory partition is not rolled back: untouched, or the update's files that verify.
    verdict.factoryWhole = true;
    for (const auto &[name, content] : now.factory) {
        const auto expected = newRelease.factory.find(name);
        if (expected == newRelease.factory.end() || expected->second != content) {
            verdict.factoryWhole = false;
            verdict.factory = name + " is not the update's";
            return verdict;
        }
    }
    if (now.factory.count(kFactoryLoader) != 0 && now.factoryVerify != 0) {
        verdict.factoryWhole = false;
        verdict.factory = "the EFI loader does not verify";
    } else {
        verdict.factory = now.factory.empty()                 ? "untouched"
                          : now.factory == newRelease.factory ? "new"
                                                              : "part of the update's";
    }
    return verdict;
}

bool RunLockFree() {
    const int fd = open(updater::kRunLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The journal is closed when its directory holds no file of a run: the merge with the journal's
// reader replaces this look with the reader's own answer.
std::string UnfinishedJournal() {
    std::string left;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(kJournalDir, error)) {
        if (entry.path().filename() != "lost+found") {
            // Appended piece by piece: GCC 12 misreads `" " + std::string` inlined (-Wrestrict).
            left.append(left.empty() ? "" : " ").append(entry.path().filename().string());
        }
    }
    return left;
}

}  // namespace testing_support
