// CheckWhatTheUpdateWouldWrite: the checks a dry run adds after the update's own checks, each
// reaching the verdict the update itself would reach later, without writing anything.
#include "updater/dry_run.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "updater/boot/boot_patch.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/result_codes.h"
#include "updater/common/update_file.h"
#include "updater/mounts/boot_lock.h"
#include "updater/payload.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

// Adds `word` to a blank-separated list.
void AppendWord(std::string *list, std::string_view word) {
    if (!list->empty()) {
        list->push_back(' ');
    }
    list->append(word);
}

std::string Kib(unsigned long long kib) {
    return std::to_string(kib) + " KiB";
}

// Whether the archive, moved onto the volume, fits there: a move within one file system needs
// no room.
bool MoveFits(const Run &run, const std::string &archive, unsigned long long freeKib,
              std::string *detail) {
    struct stat source {};
    struct stat volume {};
    if (stat(archive.c_str(), &source) != 0 || stat(run.settings.szTargetVolume, &volume) != 0) {
        *detail =
            std::string("cannot examine ") + run.settings.szTargetVolume + ": " + strerror(errno);
        return false;
    }
    const unsigned long long archiveKib =
        (static_cast<unsigned long long>(source.st_size) + 1023) / 1024;
    if (source.st_dev == volume.st_dev || archiveKib <= freeKib) {
        return true;
    }
    *detail = "no room to move " + std::string(kRootArchive) + " (" + Kib(archiveKib) + ", " +
              Kib(freeKib) + " free)";
    return false;
}

// The root archive's placement on the target volume: decompressed when there is room (or with
// -x), else moved.
int CheckTargetVolume(Run &run) {
    const Settings &settings = run.settings;
    const char *name = "target volume";
    if (settings.smallUpdate != 0 || settings.groupUpdate != 0) {
        run.channels.notes.NoteCheck(name, CheckResult::kSkipped,
                                     settings.smallUpdate != 0
                                         ? "small-update mode places no root archive"
                                         : "group update mode places no root archive");
        return 0;
    }
    const std::string archive = run.InUpdateDir(kRootArchive);
    if (access(archive.c_str(), F_OK) != 0) {
        run.channels.notes.NoteCheck(name, CheckResult::kOk,
                                     "the update carries no root archive to place");
        return 0;
    }
    struct statfs volume {};
    if (statfs(settings.szTargetVolume, &volume) != 0) {
        run.channels.notes.NoteCheck(
            name, CheckResult::kFailed,
            std::string("cannot examine ") + settings.szTargetVolume + ": " + strerror(errno));
        return kResultPayloadFailed;
    }
    unsigned long long freeKib = 0;
    unsigned long long requiredKib = 0;
    const bool measured =
        DecompressionRoom(run.patch, settings.szTargetVolume, &freeKib, &requiredKib);
    const std::string room = measured ? Kib(freeKib) + " free on " + settings.szTargetVolume +
                                            ", " + Kib(requiredKib) + " needed to decompress"
                                      : std::string("the extract sizes are unusable");
    if (settings.forceDecompress != 0) {
        run.channels.notes.NoteCheck(name, CheckResult::kOk,
                                     "-x: decompressed without the free-space test (" + room + ")");
        return 0;
    }
    if (measured && freeKib >= requiredKib) {
        run.channels.notes.NoteCheck(name, CheckResult::kOk,
                                     room + ": decompressed to VelaUpgrade.tar");
        return 0;
    }
    std::string detail;
    if (!MoveFits(run, archive,
                  static_cast<unsigned long long>(volume.f_bsize) * volume.f_bavail >> 10,
                  &detail)) {
        run.channels.notes.NoteCheck(name, CheckResult::kFailed, detail);
        return kResultPayloadFailed;
    }
    run.channels.notes.NoteCheck(name, CheckResult::kOk, room + ": moved as VelaUpgrade.tar.gz");
    return 0;
}

bool SkipsBootMedia(const Run &run) {
    return access(run.InUpdateDir(kNoFlashUpdate).c_str(), F_OK) == 0;
}

// The boot partition, opened as the boot media step first opens it, but read-only and without
// waiting: held by another process (an update at work) or mounted read-write elsewhere, it is
// not looked at.
int CheckBootPartition(Run &run, const updater::BootPartitionLook &look) {
    const char *name = "boot partition";
    if (look) {
        run.channels.notes.NoteCheck(
            name, CheckResult::kOk,
            std::string(vela::platform::kBootPartition) + " opened read-only to look at its files");
        return 0;
    }
    const int error = look.error();
    if (error == EWOULDBLOCK || error == EBUSY) {
        run.channels.notes.NoteCheck(name, CheckResult::kSkipped,
                                     std::string(vela::platform::kBootPartition) + " is in use (" +
                                         (error == EBUSY ? "mounted read-write elsewhere"
                                                         : "another process holds the boot lock") +
                                         "): not looked at");
        return 0;
    }
    run.channels.notes.NoteCheck(name, CheckResult::kFailed,
                                 std::string(vela::platform::kBootPartition) +
                                     " cannot be opened read-only: " + strerror(error));
    return kResultBootMediaFailed;
}

// The boot-file set against the update directory, as the boot media step first reads it; `table`
// then tells which rows the update carries.
int CheckBootFiles(Run &run, BootFileTable *table) {
    const char *name = "boot files";
    std::string carried;
    std::string missing;
    for (const BOOT_PATCH_FILE &row : kBootFileSet) {
        if (access(run.InUpdateDir(row.szPatchFile).c_str(), F_OK) == 0) {
            AppendWord(&carried, row.szPatchFile);
        } else if (row.required == 1) {
            AppendWord(&missing, row.szPatchFile);
        }
    }
    *table = kBootFileSet;
    if (!missing.empty() ||
        VELABootInitPatch(table->data(), kBootFileCount, run.updateDir.c_str()) != 0) {
        run.channels.notes.NoteCheck(
            name, CheckResult::kFailed,
            missing.empty() ? "a boot file cannot be examined" : "missing: " + missing);
        return kResultBootInitFailed;
    }
    run.channels.notes.NoteCheck(name, CheckResult::kOk, carried);
    return 0;
}

// The boot partition's files that the backup copies before the install: those of the rows the
// update carries, which must be there when required and be files that can be copied.
int CheckBootBackup(Run &run, const BootFileTable &table, const updater::BootPartitionLook &look) {
    const char *name = "boot backup";
    if (run.settings.groupUpdate != 0) {
        run.channels.notes.NoteCheck(name, CheckResult::kSkipped,
                                     "group update mode makes no backup");
        return 0;
    }
    if (!look) {
        run.channels.notes.NoteCheck(name, CheckResult::kSkipped,
                                     "the boot partition was not looked at");
        return 0;
    }
    const std::string backupDir =
        std::string(run.settings.szTargetVolume) + "/" + kBootBackupDirName;
    struct stat st {};
    if (stat(backupDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        run.channels.notes.NoteCheck(name, CheckResult::kFailed,
                                     backupDir + " is in the way: not a directory");
        return kResultBootBackupFailed;
    }
    std::string copied;
    std::string missing;
    std::string notCopyable;
    for (const BOOT_PATCH_FILE &row : table) {
        if (row.inPatch != 1) {
            continue;
        }
        switch (updater::ExamineBackupSource(row, look.dir())) {
            case updater::BackupSource::kAbsent:
                break;
            case updater::BackupSource::kCopyable:
                AppendWord(&copied, row.szName);
                break;
            case updater::BackupSource::kMissing:
                AppendWord(&missing, row.szName);
                break;
            case updater::BackupSource::kNotCopyable:
                AppendWord(&notCopyable, row.szName);
                break;
        }
    }
    if (!missing.empty() || !notCopyable.empty()) {
        run.channels.notes.NoteCheck(
            name, CheckResult::kFailed,
            !missing.empty()
                ? "missing on the boot partition: " + missing
                : "not files that can be copied on the boot partition: " + notCopyable);
        return kResultBootBackupFailed;
    }
    run.channels.notes.NoteCheck(
        name, CheckResult::kOk,
        (copied.empty() ? std::string("nothing") : copied) + " to copy to " + backupDir);
    return 0;
}

// Whether the update removes the row's file from the boot partition instead of installing it.
bool RemovedByUpdate(const Run &run, const BOOT_PATCH_FILE &row) {
    const std::string_view file = row.szPatchFile;
    return (file == kRootArchive && run.settings.emmcBoot == 0) || file == "updater" ||
           file == kPatchVersionFile;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    const auto same = [](char a, char b) { return tolower(a) == tolower(b); };
    return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

// The name field (the third word) of a checksum file line; empty for a trailer or a short line.
std::string_view NameField(std::string_view line) {
    size_t at = 0;
    for (int word = 0; word < 3; ++word) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos || line[at] == '#') {
            return {};
        }
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        if (word == 2) {
            return line.substr(at, end - at);
        }
        at = end;
    }
    return {};
}

// The lines of the update's checksum file for the files the boot media update installs; the files
// are named in `files`. Empty `missing` unless an installed row has no line at all, which stops the
// install.
struct InstalledLines {
    std::string text;
    std::string files;
    std::string missing;
};

// The line of `name` (its name field, a view into `line`) as the verifier is to read it: for a
// symbolic link that leads to a regular file inside the update directory, the name is replaced by
// where it leads, so that the bytes verified are the bytes the install copies.
std::string ThroughLinkInside(const Run &run, const std::string &line, std::string_view name) {
    const std::string file(name);
    const UpdateEntry entry = ExamineUpdateEntry(run.updateDir, file.c_str());
    const std::string home = run.updateDir + "/";
    if (!entry.viaLink || entry.kind != EntryKind::kRegular ||
        entry.path.compare(0, home.size(), home) != 0) {
        return line;
    }
    std::string through = line;
    through.replace(static_cast<size_t>(name.data() - line.data()), name.size(),
                    entry.path.substr(home.size()));
    return through;
}

InstalledLines LinesOfInstalledFiles(const Run &run, const std::vector<std::string> &lines) {
    InstalledLines result;
    for (const BOOT_PATCH_FILE &row : kBootFileSet) {
        if (access(run.InUpdateDir(row.szPatchFile).c_str(), F_OK) != 0 ||
            RemovedByUpdate(run, row) || std::string_view(row.szName) == kVelaChecksumFileName) {
            continue;
        }
        bool collected = false;
        for (const std::string &line : lines) {
            collected = collected || ContainsIgnoringCase(line, row.szName);
            const std::string_view name = NameField(line);
            if (name != row.szPatchFile) {
                continue;
            }
            result.text.append(ThroughLinkInside(run, line, name)).append("\n");
            AppendWord(&result.files, name);
        }
        if (!collected) {
            AppendWord(&result.missing, row.szName);
        }
    }
    return result;
}

// The update's files that the boot media update installs, against their lines in its checksum
// file, with the system's verifier: what the verification of the installed files would find. The
// selected lines and the command's output are kept in a scratch directory under /tmp, which goes
// on every path.
int CheckChecksums(Run &run) {
    const char *name = "checksums";
    if (run.settings.smallUpdate != 0) {
        run.channels.notes.NoteCheck(name, CheckResult::kSkipped,
                                     "small-update mode does not verify the boot files");
        return 0;
    }
    std::vector<std::string> lines;
    std::ifstream list(run.InUpdateDir(kVelaChecksumFileName));
    for (std::string line; std::getline(list, line);) {
        lines.push_back(line);
    }
    if (!list.eof()) {
        run.channels.notes.NoteCheck(
            name, CheckResult::kFailed,
            std::string(kVelaChecksumFileName) + " of the update cannot be read");
        return kResultBootInstallFailed;
    }
    const InstalledLines installed = LinesOfInstalledFiles(run, lines);
    if (!installed.missing.empty()) {
        run.channels.notes.NoteCheck(name, CheckResult::kFailed,
                                     std::string(kVelaChecksumFileName) + " has no line for " +
                                         installed.missing + ": the install would stop");
        return kResultBootInstallFailed;
    }
    char scratch[sizeof(kCheckScratchTemplate)];
    memcpy(scratch, kCheckScratchTemplate, sizeof(scratch));
    if (mkdtemp(scratch) == nullptr) {
        run.channels.notes.NoteCheck(name, CheckResult::kFailed,
                                     std::string("no scratch directory: ") + strerror(errno));
        return kResultBootMediaFailed;
    }
    updater::ChecksumCommand command;
    command.listPath = std::string(scratch) + "/" + kVelaChecksumFileName;
    command.outputPath = std::string(scratch) + "/output";
    auto removeScratch = vela::ScopeGuard([&] {
        unlink(command.listPath.c_str());
        unlink(command.outputPath.c_str());
        rmdir(scratch);
    });
    std::ofstream(command.listPath) << installed.text;
    const int result = updater::VerifyChecksumFile(run.updateDir.c_str(), command);
    if (result == VELA_CKSUM_OK) {
        run.channels.notes.NoteCheck(name, CheckResult::kOk,
                                     installed.files + " match their lines");
        return 0;
    }
    char code[16];
    snprintf(code, sizeof(code), "0x%04X", static_cast<unsigned>(result));
    std::string file = updater::LastChecksumFailureName();
    file.erase(0, file.rfind('/') + 1);
    run.channels.notes.NoteCheck(
        name, CheckResult::kFailed,
        file.empty()
            ? std::string(kVelaChecksumFileName) + " cannot be verified (" + code + ")"
            : file + " does not match its line in " + kVelaChecksumFileName + " (" + code + ")");
    return kResultBootMediaFailed;
}

// The boot media checks in the order the boot media step meets them: the partition opened, the
// update's boot files, the backup of the partition's files, the verification of the installed
// files. The partition is looked at (and the boot lock held) only up to the backup.
int CheckBootMedia(Run &run) {
    if (SkipsBootMedia(run)) {
        for (const char *name : {"boot partition", "boot files", "boot backup", "checksums"}) {
            run.channels.notes.NoteCheck(name, CheckResult::kSkipped,
                                         "noflashupdate: the boot media are not touched");
        }
        return 0;
    }
    int status = 0;
    {
        const updater::BootPartitionLook look =
            updater::BootPartitionLook::Open(vela::platform::kBootPartition);
        status = CheckBootPartition(run, look);
        BootFileTable table = kBootFileSet;
        if (status == 0) {
            status = CheckBootFiles(run, &table);
        }
        if (status == 0) {
            status = CheckBootBackup(run, table, look);
        }
    }
    if (status == 0) {
        status = CheckChecksums(run);
    }
    return status;
}

}  // namespace

int CheckWhatTheUpdateWouldWrite(Run &run) {
    // In the order the update reaches them: the boot media before the root archive's placement.
    const int status = CheckBootMedia(run);
    return status == 0 ? CheckTargetVolume(run) : status;
}

}  // namespace updater
